"""Scripts of the engine's web server: CGI programs in the CGI folder,
files run by their extension's interpreter (Perl, PHP, a shell script set
over the administration protocol), what they see of the request, their
answers and redirects, and the failure answers of programs that cannot
start, write nothing or never end, with no process left behind."""

import base64
import gzip
import http.client
import os
import re
import shutil
import signal
import stat
import subprocess
import threading
import time
import unittest

from admin_engine import WORDS, curl, parse_reply, request_body
from ftp_engine import TIMEOUT, free_port
from web_engine import WebEngineHome, exchange, wait_for

ENGINE = os.environ.get("TELLAR_ENGINE", "")


def write_script(path, text, executable=True):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755 if executable else 0o644)


def group_gone(pgid):
    try:
        os.killpg(pgid, 0)
    except ProcessLookupError:
        return True
    return False


class WebScripts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not (ENGINE and os.path.exists(ENGINE)):
            raise unittest.SkipTest("TELLAR_ENGINE must name the engine")
        cls.port = free_port()
        cls.web = WebEngineHome(ENGINE, {"Default": {"plain": cls.port, "tls": free_port(),
                                                     "server_data": [("RunSecureWebServerNextTime", "0")]}})
        home = cls.web.home
        cls.root = home + "PLRoot/"
        cgi_bin = cls.root + "cgi-bin"
        os.makedirs(cgi_bin)
        with open(home + "PelliforServer.ini", "ab") as f:
            f.write(("[HTTPServerData]\r\nCGI/ISAPI Standard=0\r\nCGI Timeout=30\r\nCGI Path Count=2\r\n"
                     "CGI Path 0=pl*/usr/bin/perl\r\nCGI Path 1=php*/usr/bin/php-cgi\r\n"
                     "CGIExecutable Path Count=1\r\nCGIExecutable Path 0=cgi sh*%s\r\n" % cgi_bin).encode())
        write_script(cgi_bin + "/env.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\nenv\n"
                     "echo \"STDIN=$(cat)\"\n")
        write_script(cgi_bin + "/redirect.sh", "#!/bin/sh\nprintf 'Location: /page.txt\\r\\n\\r\\n'\n")
        write_script(cgi_bin + "/status.sh",
                     "#!/bin/sh\nprintf 'status: 404 Not Here\\nContent-Type: text/plain\\n\\nmissing\\n'\n")
        write_script(cgi_bin + "/notfound.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
                     "echo \"no page at $REQUEST_URI\"\n")
        write_script(cgi_bin + "/silent.sh", "#!/bin/sh\nexit 0\n")
        # Output without a header block: no empty line at all, and an empty
        # line behind text that holds no header line.
        write_script(cgi_bin + "/bare.sh", "#!/bin/sh\necho 'just some text'\n")
        write_script(cgi_bin + "/textblock.sh", "#!/bin/sh\nprintf 'hello there\\n\\nworld\\n'\n")
        write_script(cgi_bin + "/endless.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\nexec yes\n")
        write_script(cgi_bin + "/plain.sh", "#!/bin/sh\necho not run\n", executable=False)
        cls.pid_file = home + "hang.pid"
        write_script(cgi_bin + "/hang.sh", "#!/bin/sh\necho $$ > %s\nsleep 60 &\nwait\n" % cls.pid_file)
        write_script(cls.root + "page.pl",
                     "print \"Content-Type: text/html\\r\\n\\r\\n<html><body><h1>Perl page</h1></body></html>\";\n",
                     executable=False)
        write_script(cls.root + "info.php", "<?php echo 'PHP says ' . (1 + 2); ?>", executable=False)
        with open(cls.root + "page.txt", "w") as f:
            f.write("static page\n")
        cls.web.start([cls.port])

    @classmethod
    def tearDownClass(cls):
        cls.web.cleanup()

    def get(self, target, method="GET", body=None, headers=None):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=TIMEOUT)
        try:
            c.request(method, target, body=body, headers=headers or {})
            r = c.getresponse()
            return r.status, r.getheaders(), r.read()
        finally:
            c.close()

    def ask(self, word, **values):
        values.setdefault("serverName", "Default")
        if "domainName" in (WORDS[word][0] or []):
            values.setdefault("domainName", "Default")
        status, _, body, run = curl("http://127.0.0.1:%d/" % self.web.admin_port,
                                    request_body(word, "root", "", **values))
        self.assertEqual(status, 200, run.stderr)
        return parse_reply(body)

    def header(self, headers, name):
        for k, v in headers:
            if k.lower() == name.lower():
                return v
        return None

    def test_a_cgi_program_sees_its_request(self):
        status, headers, body = self.get("/cgi-bin/env.sh?a=1&b=two", headers={"Host": "shop.test:8123",
                                                                                "Authorization": "Basic eDp5"})
        self.assertEqual(status, 200, body)
        self.assertEqual(self.header(headers, "Content-Type"), "text/plain")
        lines = body.decode().splitlines()
        self.assertIn("GATEWAY_INTERFACE=CGI/1.2", lines)
        self.assertIn("QUERY_STRING=a=1&b=two", lines)
        self.assertIn("REMOTE_ADDR=127.0.0.1", lines)
        self.assertIn("REQUEST_METHOD=GET", lines)
        self.assertIn("SCRIPT_NAME=/cgi-bin/env.sh", lines)
        self.assertIn("HTTP_HOST=shop.test:8123", lines)
        self.assertIn("STDIN=", lines)
        names = [l.split("=", 1)[0] for l in lines if "=" in l]
        for secret in ("AUTH_PASSWORD", "USER_PASSWORD", "REMOTE_USER", "AUTH_USER"):
            self.assertNotIn(secret, names)
        self.assertNotIn("eDp5", body.decode())
        self.assertNotIn("HOME", names)

    def test_a_client_that_ends_its_sending_still_gets_the_answer(self):
        # HTTP/1.0 clients such as "nc -N" shut their side after the request.
        answer = exchange(self.port, b"GET /cgi-bin/env.sh?half=1 HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n",
                          half_close=True)
        self.assertTrue(answer.startswith(b"HTTP/1.0 200 "), answer[:200])
        self.assertIn(b"QUERY_STRING=half=1", answer)

    def test_a_posted_body_is_the_programs_input(self):
        url = "http://127.0.0.1:%d/cgi-bin/env.sh?via=post" % self.port
        run = subprocess.run(["curl", "-sS", "--max-time", str(TIMEOUT), "-d", "name=value&x=1", url],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT + 10)
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = run.stdout.decode().splitlines()
        self.assertIn("STDIN=name=value&x=1", lines)
        self.assertIn("REQUEST_METHOD=POST", lines)
        self.assertIn("CONTENT_LENGTH=14", lines)
        self.assertIn("CONTENT_TYPE=application/x-www-form-urlencoded", lines)
        self.assertIn("QUERY_STRING=via=post", lines)
        # An empty body runs the program with an empty input.
        status, _, body = self.get("/cgi-bin/env.sh", method="POST", body=b"",
                                   headers={"Content-Length": "0"})
        self.assertEqual(status, 200, body)
        self.assertIn(b"STDIN=\n", body)

    def test_a_verified_account_is_named_without_its_password(self):
        reply = self.ask("ADD_NEW_HTTP_USER", userName="anna", password="s3cret-pw", groupName="")
        self.assertEqual(reply[1], {"result": "true"})
        reply = self.ask("ASSIGN_USER_GROUP_TO_HTTP_FOLDER", path=self.root, isGroup="false", userOrGroupName="anna")
        self.assertEqual(reply[1], {"result": "true"})
        token = base64.b64encode(b"anna:s3cret-pw").decode()
        status, _, body = self.get("/cgi-bin/env.sh", headers={"Authorization": "Basic " + token})
        self.assertEqual(status, 200, body)
        lines = body.decode().splitlines()
        self.assertIn("REMOTE_USER=anna", lines)
        self.assertIn("AUTH_TYPE=Basic", lines)
        self.assertNotIn("s3cret-pw", body.decode())
        self.assertNotIn(token, body.decode())
        # A wrong password runs the script as Guest: no user is named.
        bad = base64.b64encode(b"anna:wrong").decode()
        status, _, body = self.get("/cgi-bin/env.sh", headers={"Authorization": "Basic " + bad})
        self.assertEqual(status, 200, body)
        self.assertNotIn("REMOTE_USER", body.decode())

    def test_path_info_follows_the_script(self):
        status, _, body = self.get("/cgi-bin/env.sh/extra/bit?q=1")
        self.assertEqual(status, 200, body)
        lines = body.decode().splitlines()
        self.assertIn("PATH_INFO=/extra/bit", lines)
        self.assertIn("SCRIPT_NAME=/cgi-bin/env.sh", lines)
        # A trailing slash alone is the script's path info too.
        status, _, body = self.get("/cgi-bin/env.sh/")
        self.assertEqual(status, 200, body)
        self.assertIn("PATH_INFO=/", body.decode().splitlines())

    def test_a_perl_page_is_answered_as_html(self):
        status, headers, body = self.get("/page.pl")
        self.assertEqual(status, 200, body)
        self.assertTrue(self.header(headers, "Content-Type").startswith("text/html"))
        self.assertEqual(body, b"<html><body><h1>Perl page</h1></body></html>")
        self.assertEqual(self.header(headers, "Content-Length"), str(len(body)))

    def test_output_is_compressed_by_the_domains_table(self):
        before = self.ask("GET_HTTP_COMPRESSION_TYPES")[1]
        reply = self.ask("SET_HTTP_COMPRESSION_TYPES", compressionExtensions="pl", compressionLevels="6",
                         compressionMaxSize="4096")
        self.assertEqual(reply[1], {"result": "true"})
        try:
            status, headers, body = self.get("/page.pl", headers={"Accept-Encoding": "gzip"})
            self.assertEqual(status, 200)
            self.assertEqual(self.header(headers, "Content-Encoding"), "gzip")
            self.assertEqual(gzip.decompress(body), b"<html><body><h1>Perl page</h1></body></html>")
            # A redirect is never compressed.
            status, headers, body = self.get("/cgi-bin/redirect.sh", headers={"Accept-Encoding": "gzip"})
            self.assertEqual((status, self.header(headers, "Content-Encoding")), (302, None))
        finally:
            self.ask("SET_HTTP_COMPRESSION_TYPES", **before)

    @unittest.skipUnless(os.path.exists("/usr/bin/php-cgi"), "php-cgi is not installed")
    def test_php_cgi_runs_a_php_page(self):
        status, headers, body = self.get("/info.php")
        self.assertEqual(status, 200, body)
        self.assertEqual(body, b"PHP says 3")
        self.assertTrue(self.header(headers, "Content-Type").startswith("text/html"))

    def test_location_redirects_and_status_sets_the_status_line(self):
        status, headers, body = self.get("/cgi-bin/redirect.sh")
        self.assertEqual(status, 302)
        self.assertEqual(self.header(headers, "Location"), "/page.txt")
        status, headers, body = self.get("/cgi-bin/status.sh")
        self.assertEqual(status, 404)
        self.assertEqual(body, b"missing\n")

    def test_programs_that_fail_get_the_failure_pages(self):
        status, _, body = self.get("/cgi-bin/plain.sh")
        self.assertEqual(status, 500)
        self.assertNotIn(b"not run", body)
        status, _, body = self.get("/cgi-bin/silent.sh")
        self.assertEqual(status, 502)
        # The details go to the log, not to the client.
        self.assertIn("silent.sh", self.web.log())

    def test_output_without_a_header_block_is_a_bad_gateway(self):
        for script, text in (("bare.sh", b"just some text"), ("textblock.sh", b"world")):
            with self.subTest(script=script):
                status, headers, body = self.get("/cgi-bin/" + script)
                self.assertEqual(status, 502, body)
                self.assertNotIn(text, body)
                self.assertTrue(wait_for(lambda: script + ": the output begins with no header block" in self.web.log()),
                                self.web.log()[-2000:])

    def test_a_program_whose_output_never_ends_is_stopped(self):
        # The time-out is 30 s: the output bound ends the run first.
        start = time.monotonic()
        status, _, body = self.get("/cgi-bin/endless.sh")
        self.assertEqual(status, 502)
        self.assertNotIn(b"y\ny\n", body)
        self.assertLess(time.monotonic() - start, 25)
        self.assertIn("endless.sh: the program's output passed 256 MiB", self.web.log())
        self.assertEqual(self.get("/page.txt")[0], 200)

    def set_cgi_timeout(self, seconds):
        tables = self.ask("GET_HTTP_CGI_DATA")[1]
        tables["CGITimeout"] = str(seconds)
        self.assertEqual(self.ask("SET_HTTP_CGI_DATA", **tables)[1], {"result": "true"})

    def test_a_program_that_never_ends_is_stopped_with_all_it_started(self):
        # The new time-out reaches the running listener at once.
        self.set_cgi_timeout(2)
        try:
            start = time.monotonic()
            status, _, body = self.get("/cgi-bin/hang.sh")
        finally:
            self.set_cgi_timeout(30)
        self.assertEqual(status, 502)
        self.assertLess(time.monotonic() - start, 25)
        with open(self.pid_file) as f:
            pgid = int(f.read().strip())
        self.assertTrue(wait_for(lambda: group_gone(pgid)), "the script's processes are still there")

    def test_many_runs_leave_no_zombie_and_no_descriptor(self):
        pid = self.web.proc.pid
        failures = []

        def client(first):
            # Four keep-alive connections at once, 50 runs each.
            c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=TIMEOUT)
            try:
                for i in range(first, first + 50):
                    c.request("GET", "/cgi-bin/env.sh?n=%d" % i)
                    r = c.getresponse()
                    body = r.read()
                    if r.status != 200 or b"QUERY_STRING=n=%d\n" % i not in body:
                        failures.append((i, r.status, body[:200]))
            except OSError as e:
                failures.append((first, "error", str(e)))
            finally:
                c.close()

        def round_of_runs():
            workers = [threading.Thread(target=client, args=(k * 50,)) for k in range(4)]
            for w in workers:
                w.start()
            for w in workers:
                w.join(TIMEOUT * 4)

        # A first round brings the worker pool to its size (each worker keeps
        # its loop's descriptors); the second must leave the count where it was.
        round_of_runs()
        before = len(os.listdir("/proc/%d/fd" % pid))
        round_of_runs()
        self.assertEqual(failures, [])
        zombies = subprocess.run(["ps", "--ppid", str(pid), "-o", "stat="], stdout=subprocess.PIPE,
                                 text=True).stdout.split()
        self.assertFalse([z for z in zombies if z.startswith("Z")])
        self.assertTrue(wait_for(lambda: len(os.listdir("/proc/%d/fd" % pid)) <= before + 2),
                        "descriptors grew from %d to %d" % (before, len(os.listdir("/proc/%d/fd" % pid))))

    def test_an_error_page_that_is_a_script_runs_under_the_errors_status(self):
        page = self.root + "cgi-bin/notfound.sh"
        self.assertEqual(self.ask("SET_HTTP_ERROR_PAGES", Error404Page=page)[1], {"result": "true"})
        try:
            status, headers, body = self.get("/nothing/here.txt")
            self.assertEqual(status, 404)
            self.assertEqual(body, b"no page at /nothing/here.txt\n")
            self.assertEqual(self.header(headers, "Content-Type"), "text/plain")
            status, _, body = self.get("/nothing/here.txt", method="HEAD")
            self.assertEqual((status, body), (404, b""))
        finally:
            self.ask("SET_HTTP_ERROR_PAGES", Error404Page="")

    def test_a_head_runs_no_script(self):
        status, headers, body = self.get("/cgi-bin/hang.sh", method="HEAD")
        self.assertEqual(status, 200)
        self.assertEqual(body, b"")

    def test_an_interpreter_set_over_the_administration_protocol(self):
        interpreter = self.web.home + "tellar-interp.sh"
        write_script(interpreter, "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\necho \"interpreted $1\"\n")
        with open(self.root + "note.tlr", "w") as f:
            f.write("anything")
        ask = self.ask
        before = ask("GET_HTTP_CGI_DATA")[1]
        refused = ask("SET_HTTP_CGI_DATA", CGIExtensions="tlr", CGIFiles=self.root + "page.txt",
                      CGIExecutableExtensions=before["CGIExecutableExtensions"],
                      CGIAssignedPaths=before["CGIAssignedPaths"], CGITimeout="30")
        self.assertIn("Invalid input!", str(refused))
        self.assertEqual(ask("GET_HTTP_CGI_DATA")[1], before)
        reply = ask("SET_HTTP_CGI_DATA", CGIExtensions=before["CGIExtensions"] + ",tlr",
                    CGIFiles=before["CGIFiles"] + "," + interpreter,
                    CGIExecutableExtensions=before["CGIExecutableExtensions"],
                    CGIAssignedPaths=before["CGIAssignedPaths"], CGITimeout="30")
        self.assertEqual(reply[1], {"result": "true"})
        self.assertEqual(ask("GET_HTTP_CGI_DATA")[1]["CGIFiles"], before["CGIFiles"] + "," + interpreter)
        status, _, body = self.get("/note.tlr")
        self.assertEqual(status, 200, body)
        self.assertEqual(body.decode(), "interpreted %s\n" % os.path.realpath(self.root + "note.tlr"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
