"""The engine's web server sends documents as real clients expect them: curl
and wget get byte-identical files over HTTP and HTTPS (from the disk and
from the shared cache), conditional requests get 304 and 412, one byte range
gets 206 with its Content-Range, wget -c completes an interrupted download,
gzip answers decode to the file and say Vary, headless Chromium renders a
page with its style sheet and image, a file that shrinks while it is sent
breaks the connection and is logged, and goaccess reads the W3C log."""

import email.utils
import gzip
import hashlib
import http.client
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from admin_engine import curl as admin_post, parse_reply, request_body
from ftp_engine import TIMEOUT, free_port, make_certificate, unverified_tls_context
from test_admin_server_life import comma_items
from web_engine import WebEngineHome, wait_for

ENGINE = os.environ.get("TELLAR_ENGINE", "build/TellarEngine")

# A 1x1 PNG, red.
PNG = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010802000000907753de0000000c4944415408d763f8cfc000000301"
    "0100c9fe92ef0000000049454e44ae426082")


def curl(*args, timeout=TIMEOUT):
    return subprocess.run(["curl", "-s", "-S", "-k", "--max-time", str(timeout), *args], capture_output=True,
                          timeout=timeout + 10)


def headers_of(text):
    lines = text.decode("latin-1").split("\r\n")
    fields = {}
    for line in lines[1:]:
        if ":" in line:
            name, _, value = line.partition(":")
            fields[name.strip().lower()] = value.strip()
    return lines[0], fields


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Documents(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.port, cls.tls_port = free_port(), free_port()
        cls.certs = tempfile.TemporaryDirectory(prefix="tellar-doc-cert-")
        made = make_certificate(cls.certs.name + "/")
        if made is None:
            raise unittest.SkipTest("openssl is not installed")
        cert, key, _ = made
        cls.w3c = cls.certs.name + "/w3c.log"
        logging = [("HTTPLogMode", "2"), ("FileLoggingEnabled", "1"), ("HTTPLogFileELFF", cls.w3c)]
        logging += [("LogField %d" % n, "1") for n in range(22)]
        cls.web = WebEngineHome(ENGINE, {"Default": {
            "plain": cls.port, "tls": cls.tls_port,
            "encryption": [("CertFile", cert), ("PrivateKey", key)],
            "sections": [("HTTPServerData", logging)]}})
        cls.web.start([cls.port, cls.tls_port])
        cls.root = cls.web.home + "PLRoot/"
        if not wait_for(lambda: os.path.isdir(cls.root)):
            raise RuntimeError("no home folder")
        cls.big = cls.root + "big.bin"
        with open(cls.big, "wb") as f:
            f.write(os.urandom(5 * 1024 * 1024 + 123))
        cls.page = cls.root + "page.html"
        with open(cls.page, "w") as f:
            f.write("<html><head><title>t</title></head><body>" + "<p>Hello, web.</p>" * 2000 + "</body></html>")
        cls.out = tempfile.TemporaryDirectory(prefix="tellar-doc-out-")

    @classmethod
    def tearDownClass(cls):
        cls.web.cleanup()
        cls.certs.cleanup()
        cls.out.cleanup()

    def large_file(self, name, size=64 * 1024 * 1024):
        path = self.root + name
        with open(path, "wb") as f:
            f.truncate(size)
        return path, size

    def stalled_download(self, target):
        """A connection that asked for target and reads nothing yet: the
        answer stays in progress behind a small receive buffer."""
        s = socket.create_connection(("127.0.0.1", self.port), timeout=TIMEOUT)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
        s.sendall(b"GET " + target.encode() + b" HTTP/1.1\r\nHost: a\r\n\r\n")
        return s

    def url(self, path, tls=False):
        return ("https://127.0.0.1:%d" % self.tls_port if tls else "http://127.0.0.1:%d" % self.port) + path

    def test_downloads_are_byte_identical_over_http_and_https_and_from_the_cache(self):
        want = digest(self.big)
        for tls in (False, True):
            for attempt in range(3):  # the disk (filling the cache), then the cache
                with self.subTest(tls=tls, attempt=attempt):
                    target = "%s/big-%d-%d.bin" % (self.out.name, tls, attempt)
                    r = curl("-o", target, "-w", "%{http_code} %{size_download}", self.url("/big.bin", tls))
                    self.assertEqual(r.stdout.decode(), "200 %d" % os.path.getsize(self.big), r.stderr)
                    self.assertEqual(digest(target), want)

    def test_cached_documents_keep_their_answer_on_one_connection(self):
        """Small and large documents asked for again on one keep-alive
        connection (the disk, then the cache): the same header lines in the
        same order and the same bytes each time; a link put in the file's
        place is refused, not followed."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=TIMEOUT)
        try:
            for size in (4 * 1024, 40 * 1024, 200 * 1024):
                name = "kept-%d.bin" % size
                with open(self.root + name, "wb") as f:
                    f.write(os.urandom(size))
                with open(self.root + name, "rb") as f:
                    want = f.read()
                answers = []
                for attempt in range(4):
                    conn.request("GET", "/" + name)
                    r = conn.getresponse()
                    body = r.read()
                    with self.subTest(size=size, attempt=attempt):
                        self.assertEqual(r.status, 200)
                        self.assertEqual(body, want)
                    answers.append([(k, v) for k, v in r.getheaders() if k != "Date"])
                for later in answers[1:]:
                    self.assertEqual(later, answers[0], size)
                self.assertEqual([k for k, _ in answers[0]],
                                 ["Content-Length", "Content-Type", "Connection", "Server", "Last-Modified"])
                # A link where the file was: refused, not followed.
                outside = self.out.name + "/outside-%d.bin" % size
                with open(outside, "wb") as f:
                    f.write(b"x" * size)
                os.remove(self.root + name)
                os.symlink(outside, self.root + name)
                conn.request("GET", "/" + name)
                r = conn.getresponse()
                body = r.read()
                self.assertNotEqual(r.status, 200, size)
                self.assertNotIn(b"xxxx", body)
        finally:
            conn.close()

    def test_a_cached_large_document_is_exact_whole_by_ranges_by_head_and_over_tls(self):
        """A document large enough to be sent from the cache by the system:
        asked for again and again on keep-alive connections (the disk fills
        the cache, the rest comes from it), whole, by ranges small and large,
        by HEAD, in plain text and over TLS, every answer holds the exact
        bytes; rewritten on disk, it is served fresh."""
        name = "cached-large.bin"
        size = 200 * 1024 + 7
        with open(self.root + name, "wb") as f:
            f.write(os.urandom(size))
        with open(self.root + name, "rb") as f:
            want = f.read()
        def ask_everything(conn, content, secure):
            n = len(content)
            ranges = [("0-99", 0, 99), ("1000-50999", 1000, 50999), ("-20000", n - 20000, n - 1),
                      ("150000-", 150000, n - 1), ("%d-%d" % (n - 1, n + 100), n - 1, n - 1)]
            for attempt in range(3):
                conn.request("GET", "/" + name)
                r = conn.getresponse()
                self.assertEqual((r.status, r.read() == content), (200, True), (secure, attempt))
            for wanted, first, last in ranges:
                conn.request("GET", "/" + name, headers={"Range": "bytes=" + wanted})
                r = conn.getresponse()
                body = r.read()
                self.assertEqual(r.status, 206, (secure, wanted))
                self.assertEqual(r.getheader("Content-Range"), "bytes %d-%d/%d" % (first, last, n))
                self.assertTrue(body == content[first:last + 1], (secure, wanted, len(body)))
            conn.request("HEAD", "/" + name)
            r = conn.getresponse()
            self.assertEqual((r.status, r.getheader("Content-Length"), r.read()),
                             (200, str(len(content)), b""), secure)
            # The connection still answers whole after the HEAD.
            conn.request("GET", "/" + name)
            r = conn.getresponse()
            self.assertTrue(r.read() == content, secure)

        def connect(secure):
            if secure:
                return http.client.HTTPSConnection("127.0.0.1", self.tls_port, timeout=TIMEOUT,
                                                   context=unverified_tls_context())
            return http.client.HTTPConnection("127.0.0.1", self.port, timeout=TIMEOUT)

        def ask_on_both(content):
            for secure in (False, True):
                conn = connect(secure)
                try:
                    ask_everything(conn, content, secure)
                finally:
                    conn.close()

        ask_on_both(want)
        # Several connections at once, each with requests in a row.
        pool = [connect(False) for _ in range(4)]
        try:
            for _ in range(3):
                for conn in pool:
                    conn.request("GET", "/" + name)
                for conn in pool:
                    r = conn.getresponse()
                    self.assertTrue(r.status == 200 and r.read() == want)
        finally:
            for conn in pool:
                conn.close()

        # Rewritten on disk (another size, a later time): fresh bytes once the
        # cache has checked the file again, never a mix of old and new.
        fresh = os.urandom(size + 5000)
        with open(self.root + name, "wb") as f:
            f.write(fresh)
        later = time.time() + 60
        os.utime(self.root + name, (later, later))
        deadline = time.time() + 20
        conn = connect(False)
        try:
            while True:
                conn.request("GET", "/" + name)
                r = conn.getresponse()
                body = r.read()
                self.assertEqual(r.status, 200)
                self.assertTrue(body in (want, fresh), len(body))
                if body == fresh:
                    break
                self.assertLess(time.time(), deadline, "the rewritten document is still served old")
                time.sleep(0.5)
        finally:
            conn.close()
        ask_on_both(fresh)

    def test_a_keep_alive_connection_answers_on_after_waiting_idle(self):
        """Each wait outlasts the second after which an idle connection gives
        its request's room back: the next answers on the same connection, in
        plain text and over TLS, are whole (the same cached answer, a
        condition, a range)."""
        with open(self.page, "rb") as f:
            want = f.read()
        with open(self.big, "rb") as f:
            part = f.read(20)[10:]
        since = email.utils.formatdate(int(os.path.getmtime(self.page)), usegmt=True)
        for secure in (False, True):
            if secure:
                conn = http.client.HTTPSConnection("127.0.0.1", self.tls_port, timeout=TIMEOUT,
                                                   context=unverified_tls_context())
            else:
                conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=TIMEOUT)
            try:
                first = None
                for _ in range(2):
                    conn.request("GET", "/page.html")
                    r = conn.getresponse()
                    body = r.read()
                    self.assertEqual((r.status, body), (200, want), secure)
                    lines = [(k, v) for k, v in r.getheaders() if k != "Date"]
                    first = first or lines
                    self.assertEqual(lines, first, secure)
                    time.sleep(1.5)
                    conn.request("GET", "/page.html", headers={"If-Modified-Since": since})
                    r = conn.getresponse()
                    self.assertEqual((r.status, r.read()), (304, b""), secure)
                    time.sleep(1.5)
                    conn.request("GET", "/big.bin", headers={"Range": "bytes=10-19"})
                    r = conn.getresponse()
                    self.assertEqual((r.status, r.read()), (206, part), secure)
            finally:
                conn.close()

    def test_if_modified_since_and_if_unmodified_since(self):
        mtime = int(os.path.getmtime(self.big))
        cases = [
            (["-z", email.utils.formatdate(mtime, usegmt=True)], 304),
            (["-z", email.utils.formatdate(mtime + 86400 * 30, usegmt=True)], 304),
            (["-z", email.utils.formatdate(mtime - 1, usegmt=True)], 200),
            (["-H", "If-Modified-Since: some day"], 200),
            (["-H", "If-Unmodified-Since: " + email.utils.formatdate(mtime - 3600, usegmt=True)], 412),
            (["-H", "If-Unmodified-Since: " + email.utils.formatdate(mtime, usegmt=True)], 200),
        ]
        for args, status in cases:
            with self.subTest(args=args):
                r = curl("-D", "-", "-o", "/dev/null", *args, self.url("/big.bin"))
                first, fields = headers_of(r.stdout)
                self.assertIn(" %d " % status, first + " ")
                self.assertIn("date", fields)
                if status == 304:
                    self.assertNotEqual(fields["date"], args[1])

    def test_one_range_is_answered_206_with_its_content_range(self):
        with open(self.big, "rb") as f:
            data = f.read()
        size = len(data)
        for asked, start, end in [("100-199", 100, 199), ("0-0", 0, 0), ("%d-" % (size - 10), size - 10, size - 1),
                                 ("-5", size - 5, size - 1), ("0-%d" % (size * 2), 0, size - 1)]:
            with self.subTest(range=asked):
                target = self.out.name + "/range.bin"
                r = curl("-D", "-", "-o", target, "-r", asked, self.url("/big.bin"))
                first, fields = headers_of(r.stdout)
                self.assertIn(" 206 ", first)
                self.assertEqual(fields["content-range"], "bytes %d-%d/%d" % (start, end, size))
                self.assertEqual(int(fields["content-length"]), end - start + 1)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), data[start:end + 1])
        r = curl("-D", "-", "-o", "/dev/null", "-r", "%d-" % (size + 5), self.url("/big.bin"))
        first, fields = headers_of(r.stdout)
        self.assertIn(" 416 ", first)
        self.assertEqual(fields["content-range"], "bytes */%d" % size)
        # Several ranges are not served: the whole document comes.
        r = curl("-D", "-", "-o", "/dev/null", "-w", "%{size_download}", "-r", "0-1,5-9", self.url("/big.bin"))
        self.assertIn(b" 200 ", r.stdout.split(b"\r\n")[0] + b" ")

    def test_if_range_serves_the_part_only_of_an_unchanged_file(self):
        with open(self.big, "rb") as f:
            data = f.read()
        mtime = int(os.path.getmtime(self.big))
        cases = [
            (None, 206),
            (email.utils.formatdate(mtime, usegmt=True), 206),
            (email.utils.formatdate(mtime - 3600, usegmt=True), 200),
            (email.utils.formatdate(mtime + 3600, usegmt=True), 200),
            ('"an-entity-tag"', 200),
            ('W/"weak"', 200),
            ("not a date", 200),
        ]
        for if_range, status in cases:
            with self.subTest(if_range=if_range):
                target = self.out.name + "/if-range.bin"
                extra = ["-H", "If-Range: " + if_range] if if_range else []
                r = curl("-D", "-", "-o", target, "-r", "0-9", *extra, self.url("/big.bin"))
                first, fields = headers_of(r.stdout)
                self.assertIn(" %d " % status, first + " ")
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), data[:10] if status == 206 else data)
                self.assertEqual(fields.get("content-range") is not None, status == 206)

    def test_types_by_extension(self):
        types = {"svg": "image/svg+xml", "json": "application/json", "mjs": "text/javascript",
                 "wasm": "application/wasm", "webp": "image/webp", "avif": "image/avif", "woff": "font/woff",
                 "woff2": "font/woff2", "mp4": "video/mp4", "webm": "video/webm",
                 "ico": "image/vnd.microsoft.icon", "xml": "application/xml", "txt": "text/plain",
                 "css": "text/css", "zzq": "application/octet-stream", None: "application/octet-stream"}
        folder = self.root + "types/"
        os.makedirs(folder, exist_ok=True)
        for extension, want in types.items():
            name = "file." + extension if extension else "README"
            with self.subTest(name=name):
                with open(folder + name, "wb") as f:
                    f.write(b"x")
                r = curl("-D", "-", "-o", "/dev/null", self.url("/types/" + name))
                first, fields = headers_of(r.stdout)
                self.assertIn(" 200 ", first)
                self.assertEqual(fields.get("content-type"), want)

    def test_wget_completes_an_interrupted_download(self):
        with open(self.big, "rb") as f:
            data = f.read()
        for tls in (False, True):
            with self.subTest(tls=tls):
                target = "%s/resumed-%d.bin" % (self.out.name, tls)
                with open(target, "wb") as f:
                    f.write(data[:len(data) // 2])
                r = subprocess.run(["wget", "-q", "-c", "--no-check-certificate", "-O", target,
                                    self.url("/big.bin", tls)], capture_output=True, timeout=TIMEOUT + 20)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(digest(target), digest(self.big))

    def test_gzip_answers_decode_to_the_file_and_say_vary(self):
        with open(self.page, "rb") as f:
            original = f.read()
        for tls in (False, True):
            with self.subTest(tls=tls):
                target = "%s/page-%d.html" % (self.out.name, tls)
                r = curl("--compressed", "-D", "-", "-o", target, self.url("/page.html", tls))
                first, fields = headers_of(r.stdout)
                self.assertIn(" 200 ", first)
                self.assertEqual(fields.get("content-encoding"), "gzip")
                self.assertEqual(fields.get("vary"), "Accept-Encoding")
                self.assertLess(int(fields["content-length"]), len(original) // 10)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), original)
        # Without Accept-Encoding: the file as it is, still with Vary.
        r = curl("-D", "-", "-o", "/dev/null", self.url("/page.html"))
        _, fields = headers_of(r.stdout)
        self.assertNotIn("content-encoding", fields)
        self.assertEqual(fields.get("vary"), "Accept-Encoding")
        self.assertEqual(int(fields["content-length"]), len(original))
        # A part is never compressed.
        r = curl("--compressed", "-D", "-", "-o", "/dev/null", "-r", "10-19", self.url("/page.html"))
        first, fields = headers_of(r.stdout)
        self.assertIn(" 206 ", first)
        self.assertNotIn("content-encoding", fields)
        # A file type the table does not compress has no Vary.
        r = curl("--compressed", "-D", "-", "-o", "/dev/null", self.url("/big.bin"))
        _, fields = headers_of(r.stdout)
        self.assertNotIn("content-encoding", fields)
        self.assertNotIn("vary", fields)
        # The member itself is one complete gzip member.
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=TIMEOUT)
        conn.request("GET", "/page.html", headers={"Accept-Encoding": "gzip"})
        answer = conn.getresponse()
        self.assertEqual(gzip.decompress(answer.read()), original)
        conn.close()

    @unittest.skipUnless(shutil.which("chromium"), "chromium is not installed")
    def test_chromium_renders_a_page_with_its_style_sheet_and_image(self):
        site = self.root + "site/"
        os.makedirs(site, exist_ok=True)
        with open(site + "style.css", "w") as f:
            f.write("#box { color: rgb(1, 2, 3); width: 123px; }\n")
        with open(site + "dot.png", "wb") as f:
            f.write(PNG)
        with open(site + "index.html", "w") as f:
            f.write("""<!DOCTYPE html><html><head><link rel="stylesheet" href="style.css"></head>
<body><div id="box">box</div><img id="dot" src="dot.png">
<script>
window.addEventListener("load", function () {
  var box = getComputedStyle(document.getElementById("box"));
  var dot = document.getElementById("dot");
  var out = document.createElement("p");
  out.id = "result";
  out.textContent = "color=" + box.color + ";width=" + box.width + ";image=" + dot.naturalWidth + "x" + dot.naturalHeight;
  document.body.appendChild(out);
});
</script></body></html>""")
        profile = tempfile.mkdtemp(prefix="tellar-chromium-")
        try:
            r = subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                "--user-data-dir=" + profile, "--virtual-time-budget=5000", "--dump-dom",
                                self.url("/site/")], capture_output=True, timeout=90)
        finally:
            shutil.rmtree(profile, ignore_errors=True)
        dom = r.stdout.decode("utf-8", "replace")
        self.assertIn('<p id="result">color=rgb(1, 2, 3);width=123px;image=1x1</p>', dom, r.stderr[-2000:])

    def test_a_file_that_shrinks_while_it_is_sent_breaks_the_connection(self):
        path, size = self.large_file("shrinking.bin")
        with self.stalled_download("/shrinking.bin") as s:
            received = s.recv(65536)
            self.assertTrue(received.startswith(b"HTTP/1.1 200"), received[:100])
            os.truncate(path, 1024 * 1024)
            while True:
                try:
                    chunk = s.recv(1 << 20)
                except ConnectionResetError:
                    break
                if not chunk:
                    break
                received += chunk
        self.assertLess(len(received), size)
        self.assertTrue(wait_for(lambda: "became shorter while it was sent" in self.web.log()), self.web.log()[-2000:])

    def test_a_download_in_progress_shows_its_row_to_administrators(self):
        path, _ = self.large_file("status.bin")
        with self.stalled_download("/status.bin") as s:
            local_port = str(s.getsockname()[1])
            rows = []

            def listed():
                status, _, body, _ = admin_post("http://127.0.0.1:%d/" % self.web.admin_port,
                                                request_body("GET_HTTP_ACTIONS", "root", "", serverName="Default"))
                if status != 200:
                    return False
                word, fields = parse_reply(body)
                rows[:] = [comma_items(row) for row in comma_items(fields.get("actionData", ""))]
                return any(row[1] == local_port for row in rows if len(row) > 1)

            self.assertTrue(wait_for(listed, timeout=15), rows)
            row = next(row for row in rows if row[1] == local_port)
            self.assertEqual(row[0], "127.0.0.1")
            self.assertEqual(row[2], "Guest")
            self.assertEqual(row[3], "All Others")
            self.assertIn("GET /status.bin", row)
            done, _, total = row[-1].partition("/")
            self.assertEqual(total, "64.00MB")
            self.assertNotEqual(done, total)
        os.remove(path)

    def test_the_w3c_log_holds_the_fields_and_goaccess_reads_it(self):
        self.assertEqual(curl("-o", "/dev/null", "-A", "log agent", self.url("/page.html?x=1")).returncode, 0)
        self.assertEqual(curl("-o", "/dev/null", self.url("/missing.txt")).returncode, 0)
        def logged():
            try:
                with open(self.w3c) as f:
                    text = f.read()
            except OSError:
                return False
            return "/missing.txt" in text and "/page.html" in text
        self.assertTrue(wait_for(logged, timeout=20))
        with open(self.w3c) as f:
            lines = f.read().splitlines()
        self.assertTrue(any(line.startswith("#Fields: ") for line in lines))
        page = [line for line in lines if " /page.html x=1 " in line][0]
        fields = page.split(" ")
        self.assertEqual(fields[-1], "")  # every value ends with a blank
        self.assertEqual(fields[9:13], ["GET", "/page.html", "x=1", "200"])
        self.assertEqual(fields[14], str(os.path.getsize(self.page)))
        self.assertEqual(fields[19], "log+agent")
        self.assertEqual((fields[6], fields[13]), ("-", "-"))
        if not shutil.which("goaccess"):
            self.skipTest("goaccess is not installed")
        # goaccess's own W3C format is the IIS field choice; the format string
        # for this log comes from its "#Fields:" line.
        names = [line for line in lines if line.startswith("#Fields: ")][-1].split()[1:]
        specifiers = {"date": "%d", "time": "%t", "c-ip": "%h", "cs-username": "%e", "cs-method": "%m",
                      "cs-uri-stem": "%U", "cs-uri-query": "%q", "sc-status": "%s", "sc-bytes": "%b",
                      "time-taken": "%L", "cs-version": "%H", "cs-host": "%v", "cs(User-Agent)": "%u",
                      "cs(Referer)": "%R"}
        log_format = " ".join(specifiers.get(name, "%^") for name in names)
        report = self.out.name + "/report.json"
        r = subprocess.run(["goaccess", self.w3c, "--log-format=" + log_format, "--date-format=%Y-%m-%d",
                            "--time-format=%H:%M:%S", "--no-global-config", "-o", report],
                           capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(report) as f:
            data = json.load(f)
        self.assertGreaterEqual(data["general"]["valid_requests"], 2)
        self.assertEqual(data["general"]["failed_requests"], 0)
        self.assertIn("/page.html?x=1", [item["data"] for item in data["requests"]["data"]])
        statuses = {item["data"][:3] for item in data["status_codes"]["data"]}
        self.assertIn("2xx", statuses)
        self.assertIn("4xx", statuses)


if __name__ == "__main__":
    unittest.main(verbosity=2)
