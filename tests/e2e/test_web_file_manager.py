"""The web file manager and the folder listing page through the real
engine: the query commands create, rename (also into a subfolder), delete
and remove, a command sent from another site is refused, command answers
are never cached; chromium shows the listing in the domain's colours, and a
browser driven by playwright-core answers the "Create Folder" prompt and
the delete confirmation."""

import gzip
import http.client
import os
import socket
import tempfile
import unittest
import urllib.parse

import browser
from ftp_engine import TIMEOUT, LinkSwapper
from test_web_documents import headers_of
from web_files_site import FilesSite

ENGINE = os.environ.get("TELLAR_ENGINE", "build/TellarEngine")
BACKGROUND = (0x33, 0x66, 0xCC)

class FileManager(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = FilesSite(ENGINE, look={"DefaultPageBackgroundColor": "#3366CC",
                                           "DefaultPageTopPanelColor": "#CCDD00"})

    @classmethod
    def tearDownClass(cls):
        cls.site.cleanup()

    def get(self, target, headers=None):
        c = http.client.HTTPConnection("127.0.0.1", self.site.port, timeout=TIMEOUT)
        try:
            c.request("GET", target, headers=headers or {})
            r = c.getresponse()
            return r.status, dict((k.lower(), v) for k, v in r.getheaders()), r.read().decode("utf-8", "replace")
        finally:
            c.close()

    def command(self, folder, query, **headers):
        return self.get(folder + "?" + query, headers)

    def test_query_commands(self):
        root = self.site.root
        status, headers, page = self.command("/", "command=mkdir&filename=new%20folder")
        self.assertEqual(status, 200)
        self.assertEqual(headers.get("cache-control"), "no-store")
        self.assertIn("&#34;new folder&#34;: folder created.", page)
        self.assertTrue(os.path.isdir(root + "new folder"))
        with open(root + "a.txt", "w") as f:
            f.write("a\n")
        status, _, page = self.command("/", "command=rename&fileName=a.txt&newFileName=b.txt")
        self.assertIn("Object &#34;a.txt&#34; renamed to &#34;b.txt&#34;.", page)
        self.assertTrue(os.path.exists(root + "b.txt"))
        # Into a subfolder, named from the domain's "/".
        status, _, page = self.command("/", "command=rename&fileName=b.txt&newFileName=%2Fnew%20folder%2Fc.txt")
        self.assertIn("renamed to &#34;/new folder/c.txt&#34;.", page)
        self.assertTrue(os.path.exists(root + "new folder/c.txt"))
        status, _, page = self.command("/new%20folder/", "command=rmdir&fileName=..")
        self.assertIn("bad parameter definition", page)
        status, _, page = self.command("/", "command=rmdir&fileName=new%20folder")
        self.assertIn("&#34;new folder&#34;: can&#39;t remove folder.", page)
        status, _, page = self.command("/new%20folder/", "command=delete&fileName=c.txt")
        self.assertIn("File &#34;c.txt&#34; deleted.", page)
        self.assertFalse(os.path.exists(root + "new folder/c.txt"))
        status, _, page = self.command("/", "command=rmdir&fileName=new%20folder")
        self.assertIn("&#34;new folder&#34;: folder removed.", page)
        self.assertFalse(os.path.exists(root + "new folder"))
        # The read-only folder refuses.
        status, _, page = self.command("/ro/", "command=mkdir&filename=x")
        self.assertIn("You do not have the permission to create a directory within this folder.", page)
        self.assertFalse(os.path.exists(root + "ro/x"))

    def test_rename_never_makes_a_script(self):
        with open(self.site.root + "note.txt", "w") as f:
            f.write("x")
        for new in ("note.php", "%2Fcgi-bin%2Fnote.txt"):
            status, _, page = self.command("/", "command=rename&fileName=note.txt&newFileName=" + new)
            self.assertIn("You do not have the permission to write to the destination folder.", page, new)
        self.assertTrue(os.path.exists(self.site.root + "note.txt"))
        os.remove(self.site.root + "note.txt")

    def test_nothing_is_moved_into_or_made_as_a_script_folder(self):
        root = self.site.root
        os.makedirs(root + "data", exist_ok=True)
        with open(root + "data/evil.so", "wb") as f:
            f.write(b"\x7fELF")
        refused = "You do not have the permission to write to the destination folder."
        cases = (
            # A folder holding a module moved into the module folder.
            ("/", "command=rename&fileName=data&newFileName=%2Fisapi%2Fdata", refused),
            ("/", "command=rename&fileName=data&newFileName=%2Fcgi-bin%2Fdata", refused),
            # The script folders themselves are neither renamed nor moved.
            ("/", "command=rename&fileName=isapi&newFileName=modules", refused),
            ("/", "command=rename&fileName=cgi-bin&newFileName=%2Fdata%2Fcgi-bin", refused),
            # No folder is made inside one.
            ("/isapi/", "command=mkdir&fileName=new",
             "You do not have the permission to create a directory within this folder."),
        )
        for folder, query, message in cases:
            status, _, page = self.command(folder, query)
            self.assertEqual(status, 200, query)
            self.assertIn(message, page, query)
        for gone in ("isapi/data", "cgi-bin/data", "modules", "data/cgi-bin", "isapi/new"):
            self.assertFalse(os.path.exists(root + gone), gone)
        self.assertTrue(os.path.isdir(root + "isapi") and os.path.isdir(root + "cgi-bin"))
        # A folder renamed to the name of a missing module folder would become it.
        os.rmdir(root + "isapi")
        try:
            _, _, page = self.command("/", "command=rename&fileName=data&newFileName=isapi")
            self.assertIn(refused, page)
            _, _, page = self.command("/", "command=mkdir&fileName=isapi")
            self.assertIn("You do not have the permission to create a directory within this folder.", page)
            self.assertFalse(os.path.exists(root + "isapi"))
        finally:
            os.makedirs(root + "isapi", exist_ok=True)
        # Elsewhere the folder moves as before.
        _, _, page = self.command("/", "command=rename&fileName=data&newFileName=data2")
        self.assertIn("Object &#34;data&#34; renamed to &#34;data2&#34;.", page)
        status, _, _ = self.get("/isapi/data/evil.so")
        self.assertNotEqual(status, 200)
        os.remove(root + "data2/evil.so")
        os.rmdir(root + "data2")

    def test_listing_sorts_and_compresses(self):
        folder = self.site.root + "sorted/"
        os.makedirs(folder, exist_ok=True)
        for name, size in (("a.bin", 300), ("b.bin", 100), ("c.bin", 200)):
            with open(folder + name, "wb") as f:
                f.write(b"x" * size)
        status, headers, page = self.get("/sorted/?sortType=size")
        self.assertEqual(status, 200)
        self.assertNotIn("content-encoding", headers)
        # The answer depends on Accept-Encoding, compressed or not.
        self.assertEqual(headers.get("vary"), "Accept-Encoding")
        self.assertEqual(headers.get("content-type"), "text/html; charset=utf-8")
        self.assertIn('<meta charset="utf-8">', page)
        self.assertLess(page.index("b.bin"), page.index("c.bin"))
        self.assertLess(page.index("c.bin"), page.index("a.bin"))
        status, headers, page = self.get("/sorted/", {"Accept-Encoding": "gzip"})
        self.assertEqual(headers.get("content-encoding"), "gzip")
        self.assertEqual(headers.get("vary"), "Accept-Encoding")
        self.assertNotIn("cache-control", headers)
        c = http.client.HTTPConnection("127.0.0.1", self.site.port, timeout=TIMEOUT)
        c.request("GET", "/sorted/", headers={"Accept-Encoding": "gzip"})
        body = gzip.decompress(c.getresponse().read()).decode()
        c.close()
        self.assertLess(body.index("a.bin"), body.index("b.bin"))
        self.assertIn("<A HREF=\"/sorted/..\">", body)

    def test_head_gets_the_status_and_header_of_get(self):
        os.makedirs(self.site.root + "heads/inner", exist_ok=True)
        with open(self.site.root + "heads/file.txt", "w") as f:
            f.write("a file for HEAD\n")
        with open(self.site.root + "heads/page.html", "w") as f:
            f.write("<html><body>" + "<p>compressible</p>" * 500 + "</body></html>")
        plain, gz = {}, {"Accept-Encoding": "gzip"}
        cases = [
            ("/heads/file.txt", plain, 200),
            ("/heads/page.html", gz, 200),
            ("/heads/", plain, 200),
            ("/heads/", gz, 200),
            ("/heads/inner", plain, 302),
            ("/heads/missing.txt", plain, 404),
            ("/heads/file.txt/", plain, 404),
            ("/heads/?command=mkdir&filename=made-by-head", plain, 200),
        ]
        for target, headers, status in cases:
            with self.subTest(target=target, headers=headers):
                answers = {}
                for method in ("HEAD", "GET"):
                    c = http.client.HTTPConnection("127.0.0.1", self.site.port, timeout=TIMEOUT)
                    try:
                        c.request(method, target, headers=headers)
                        r = c.getresponse()
                        answers[method] = (r.status, dict((k.lower(), v) for k, v in r.getheaders() if k != "Date"),
                                           r.read())
                    finally:
                        c.close()
                    # The GET of a command made the folder; the HEAD did not.
                    if method == "HEAD":
                        self.assertFalse(os.path.exists(self.site.root + "heads/made-by-head"))
                head, get = answers["HEAD"], answers["GET"]
                self.assertEqual(get[0], status)
                self.assertEqual(head[0], get[0])
                self.assertEqual(head[2], b"")
                if "command=" not in target:
                    self.assertEqual(head[1], get[1])
                    self.assertEqual(int(head[1]["content-length"]), len(get[2]))
        os.rmdir(self.site.root + "heads/made-by-head")

    def test_a_trailing_slash_after_a_file_names_no_folder(self):
        with open(self.site.root + "alpha.txt", "w") as f:
            f.write("alpha\n")
        for target, status in (("/alpha.txt", 200), ("/alpha.txt/", 404), ("/alpha.txt/more", 404),
                               ("/alpha.txt/./", 404)):
            with self.subTest(target=target):
                for method in ("GET", "HEAD"):
                    c = http.client.HTTPConnection("127.0.0.1", self.site.port, timeout=TIMEOUT)
                    try:
                        c.request(method, target)
                        r = c.getresponse()
                        body = r.read()
                    finally:
                        c.close()
                    self.assertEqual(r.status, status, (method, body[:200]))
                    if method == "GET":
                        self.assertEqual(body == b"alpha\n", status == 200)

    def test_answers_of_the_request_reader_name_the_server_and_charset(self):
        cases = [
            ("414", b"GET /" + b"a" * 9000 + b" HTTP/1.1\r\nHost: a\r\n\r\n"),
            ("431", b"GET / HTTP/1.1\r\nHost: a\r\n" + b"".join(b"X-H%d: v\r\n" % i for i in range(120)) + b"\r\n"),
            ("400", b"GET / HTTP/2.0\r\nHost: a\r\n\r\n"),
            ("501", b"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"),
            ("404", b"GET /no-such-page.html HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"),
        ]
        for status, request in cases:
            with self.subTest(status=status):
                with socket.create_connection(("127.0.0.1", self.site.port), timeout=TIMEOUT) as s:
                    s.sendall(request)
                    answer = b""
                    while b"\r\n\r\n" not in answer or not answer.rstrip().endswith(b"</HTML>"):
                        chunk = s.recv(65536)
                        if not chunk:
                            break
                        answer += chunk
                head, _, body = answer.partition(b"\r\n\r\n")
                first, fields = headers_of(head)
                self.assertIn(" " + status + " ", first + " ")
                self.assertEqual(fields.get("server"), "Morvane Tellar Web/FTP Server")
                self.assertEqual(fields.get("content-type"), "text/html; charset=utf-8")
                self.assertIn(b'<meta charset="utf-8">', body)

    def test_commands_from_another_site_are_refused(self):
        for headers in ({"Origin": "http://evil.example"}, {"Referer": "http://evil.example/page.html"},
                        {"Origin": "null"},
                        # A browser's navigation or image load from another
                        # page, its Referer dropped: only the fetch metadata
                        # tells where it came from.
                        {"Sec-Fetch-Site": "cross-site", "Sec-Fetch-Mode": "navigate"},
                        {"Sec-Fetch-Site": "same-site", "Sec-Fetch-Mode": "no-cors", "Sec-Fetch-Dest": "image"},
                        {"Sec-Fetch-Site": "Cross-Site"}):
            status, _, _ = self.command("/", "command=mkdir&filename=csrf", **headers)
            self.assertEqual(status, 403, headers)
        self.assertFalse(os.path.exists(self.site.root + "csrf"))
        own = "http://127.0.0.1:%d" % self.site.port
        status, _, page = self.command("/", "command=mkdir&filename=same%20site", Origin=own,
                                       Host="127.0.0.1:%d" % self.site.port)
        self.assertIn("folder created.", page)
        self.command("/", "command=rmdir&filename=same%20site")
        # The user's own page, or an address typed in: the command runs.
        for fetch_site in ("same-origin", "none"):
            status, _, page = self.command("/", "command=mkdir&filename=own", **{"Sec-Fetch-Site": fetch_site})
            self.assertIn("folder created.", page, fetch_site)
            self.command("/", "command=rmdir&filename=own")

    def test_a_link_swapped_in_never_leads_out_of_the_home(self):
        # "swap/" is a folder of the home; a second name is a link to a
        # folder outside it, and the two trade places all the time.
        root, outside = self.site.root, self.site.web.home + "outside/"
        os.makedirs(root + "swap", exist_ok=True)
        os.makedirs(outside, exist_ok=True)
        for folder, text in ((root + "swap/", b"inside\n"), (outside, b"OUTSIDE the home\n")):
            for name in ("page.txt", "victim.txt"):
                with open(folder + name, "wb") as f:
                    f.write(text)
        with open(outside + "only-outside.txt", "wb") as f:
            f.write(b"x")
        os.symlink(outside.rstrip("/"), root + ".swap-link")
        upload_body = (b"--b\r\nContent-Disposition: form-data; name=\"upfile\"; filename=\"dropped.txt\"\r\n\r\n"
                       b"dropped\r\n--b--\r\n")
        with LinkSwapper(root + "swap", root + ".swap-link") as swapper:
            c = http.client.HTTPConnection("127.0.0.1", self.site.port, timeout=TIMEOUT)
            for i in range(2400):
                kind = i % 8
                if kind < 5:
                    c.request("GET", "/swap/page.txt")
                elif kind == 5:
                    c.request("GET", "/swap/")
                elif kind == 6:
                    c.request("GET", "/swap/?command=delete&fileName=victim.txt")
                else:
                    c.request("POST", "/swap/", body=upload_body,
                              headers={"Content-Type": "multipart/form-data; boundary=b"})
                r = c.getresponse()
                body = r.read()
                if b"OUTSIDE" in body or b"only-outside" in body:
                    swapper.reached(True)
                elif r.status == 200 and kind < 5:
                    swapper.reached(False)
                if r.getheader("Connection", "").lower() == "close":
                    c.close()
                    c = http.client.HTTPConnection("127.0.0.1", self.site.port, timeout=TIMEOUT)
            c.close()
        # Nothing outside was deleted or written.
        swapper.assert_never_led_out(self, outside, ["only-outside.txt", "page.txt", "victim.txt"])
        with open(root + "swap/page.txt", "rb") as f:
            self.assertEqual(f.read(), b"inside\n")
        # A link that stays inside the home still leads where it points.
        os.remove(root + ".swap-link")
        os.symlink(root + "swap", root + "inner")
        status, _, page = self.get("/inner/page.txt")
        self.assertEqual((status, page), (200, "inside\n"))
        os.remove(root + "inner")

    def test_listing_is_shown_in_the_domain_colours(self):
        reason = browser.missing()
        if reason:
            self.skipTest(reason)
        with tempfile.TemporaryDirectory() as folder:
            shot = os.path.join(folder, "listing.png")
            browser.screenshot(self.site.url("/"), shot)
            self.assertEqual(browser.png_pixel(shot, 795, 595), BACKGROUND)
            self.assertEqual(browser.png_pixel(shot, 2, 2), BACKGROUND)

    def test_browser_creates_and_removes_a_folder(self):
        reason = browser.missing()
        if reason:
            self.skipTest(reason)
        # A name with every character that could break out of its place.
        name = "Made <x> & 'q'"
        result = browser.run_playwright("""
const page = await browser.newPage();
await page.goto(values.url);
const prompts = [];
page.once('dialog', async d => { prompts.push(d.message() + '|' + d.defaultValue()); await d.accept(values.name); });
await Promise.all([page.waitForNavigation(), page.click('input[value="Create Folder"]')]);
const afterCreate = await page.content();
page.once('dialog', async d => { prompts.push(d.type() + '|' + d.message()); await d.accept(); });
await Promise.all([page.waitForNavigation(), page.click('a[href*="command=rmdir"][href*="Made"]')]);
const afterDelete = await page.content();
return { prompts, afterCreate, afterDelete, url: page.url() };
""", url=self.site.url("/"), name=name)
        self.assertEqual(result["prompts"][0], "Enter new folder name|New Folder")
        self.assertEqual(result["prompts"][1], "confirm|Are you sure you want to remove " + name)
        self.assertIn('"Made &lt;x&gt; &amp; \'q\'": folder created.', result["afterCreate"])
        link = 'href="/Made%20%3Cx%3E%20%26%20%27q%27/"'
        self.assertIn(link, result["afterCreate"])
        self.assertIn('"Made &lt;x&gt; &amp; \'q\'": folder removed.', result["afterDelete"])
        self.assertNotIn(link, result["afterDelete"])
        self.assertFalse(os.path.exists(self.site.root + name))

    def test_browser_uploads_renames_and_deletes_names_beyond_ascii(self):
        reason = browser.missing()
        if reason:
            self.skipTest(reason)
        folder = self.site.root + "typed/"
        os.makedirs(folder, exist_ok=True)

        def on_page(steps, **values):
            return browser.run_playwright("""
const page = await browser.newPage();
await page.goto(values.url);
const charset = await page.evaluate(() => document.characterSet);
%s
return { charset, content: await page.content() };
""" % steps, url=self.site.url("/typed/"), **values)

        with tempfile.TemporaryDirectory() as local:
            upload = os.path.join(local, "upload-ä.txt")
            with open(upload, "w") as f:
                f.write("from the browser\n")
            result = on_page("""
await page.setInputFiles('input[type=file]', values.upload);
await Promise.all([page.waitForNavigation(), page.click('input[value="Upload"]')]);""", upload=upload)
        self.assertEqual(result["charset"], "UTF-8")
        self.assertIn("File Uploaded: upload-ä.txt", result["content"])
        # The file system holds the name in UTF-8, as FTP clients read it.
        self.assertEqual(os.listdir(folder.encode()), ["upload-ä.txt".encode()])
        result = on_page("""
page.once('dialog', async d => { await d.accept(values.renamed); });
await Promise.all([page.waitForNavigation(), page.click('a[href*="command=rename"]')]);""", renamed="日本-ä.txt")
        self.assertIn('renamed to "日本-ä.txt"', result["content"])
        self.assertEqual(os.listdir(folder.encode()), ["日本-ä.txt".encode()])
        result = on_page("""
page.once('dialog', async d => { await d.accept(); });
await Promise.all([page.waitForNavigation(), page.click('a[href*="command=delete"]')]);""")
        self.assertIn('File "日本-ä.txt" deleted.', result["content"])
        self.assertEqual(os.listdir(folder.encode()), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
