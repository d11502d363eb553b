"""Extension modules of the engine's web server, driven with curl over HTTP
and HTTPS: the test extension in the module folder and mapped to a file
extension sees its request's server variables (also through a buffer too
small for them), writes its answer through the connection (a large one
whole over TLS), sends its header by status text and through the extended
call, maps URLs of the site, answers late from a thread of its own, and
fails into the error page; header texts with line breaks of their own are
refused. A module starts once and ends when the engine stops."""

import hashlib
import os
import shutil
import subprocess
import tempfile
import unittest

from ftp_engine import TIMEOUT, free_port, make_certificate
from web_engine import WebEngineHome, exchange

ENGINE = os.environ.get("TELLAR_ENGINE", "")
MODULE = os.environ.get("TELLAR_TEST_EXTENSION", "")
REFUSING = os.environ.get("TELLAR_TEST_EXTENSION_REFUSING", "")


def curl(url, *options):
    """(status code, header text, body bytes) of one request with curl."""
    with tempfile.NamedTemporaryFile() as headers:
        run = subprocess.run(["curl", "-s", "-k", "--max-time", "30", "-D", headers.name, "-o", "-",
                              "-w", "%{http_code}"] + list(options) + [url],
                             stdout=subprocess.PIPE, timeout=TIMEOUT)
        with open(headers.name, "rb") as f:
            head = f.read().decode("latin-1")
    return int(run.stdout[-3:]), head, run.stdout[:-3]


def start_engine(root_files, log_path):
    """An engine whose Default server runs modules in "PLRoot/isapi" and
    files ending in ".xt" through the test extension, on a plain and a TLS
    port; answers (home, plain port, TLS port, certificate folder)."""
    plain, tls = free_port(), free_port()
    certs = tempfile.TemporaryDirectory(prefix="tellar-isapi-cert-")
    made = make_certificate(certs.name + "/")
    if made is None:
        raise unittest.SkipTest("openssl is not installed")
    cert, key, _ = made
    web = WebEngineHome(ENGINE, {"Default": {"plain": plain, "tls": tls,
                                             "server_data": [("RunSecureWebServerNextTime", "1")],
                                             "encryption": [("CertFile", cert), ("PrivateKey", key)]}})
    root = web.home + "PLRoot/"
    modules = root + "isapi/"
    os.makedirs(modules)
    shutil.copy(MODULE, modules + "TellarTestExtension.so")
    shutil.copy(REFUSING, modules + "Refusing.so")
    with open(web.home + "PelliforServer.ini", "ab") as f:
        f.write(("[HTTPServerData]\r\nCGI/ISAPI Standard=0\r\nISAPI Timeout=15\r\n"
                 "ISAPI Path Count=1\r\nISAPI Path 0=xt*%sTellarTestExtension.so\r\n"
                 "ISAPIExecutable Path Count=1\r\nISAPIExecutable Path 0=so*%s\r\n"
                 % (modules, modules[:-1])).encode())
    for name, text in root_files.items():
        with open(root + name, "w") as f:
            f.write(text)
    os.environ["TELLAR_TEST_EXTENSION_LOG"] = log_path
    try:
        web.start([plain, tls])
    finally:
        del os.environ["TELLAR_TEST_EXTENSION_LOG"]
    return web, plain, tls, certs


def read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return ""


@unittest.skipUnless(ENGINE and MODULE and REFUSING, "TELLAR_ENGINE and the test extensions must be named")
class WebExtensions(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.logs = tempfile.TemporaryDirectory(prefix="tellar-isapi-log-")
        cls.log = cls.logs.name + "/module.log"
        cls.web, cls.port, cls.tls_port, cls.certs = start_engine(
            {"page.txt": "static page\n", "run.xt": "not shown\n"}, cls.log)
        cls.root = cls.web.home + "PLRoot/"

    @classmethod
    def tearDownClass(cls):
        cls.web.cleanup()
        cls.certs.cleanup()
        cls.logs.cleanup()

    def url(self, target, tls=False):
        if tls:
            return "https://127.0.0.1:%d%s" % (self.tls_port, target)
        return "http://127.0.0.1:%d%s" % (self.port, target)

    def test_server_variables_over_http_and_https(self):
        for tls, port in ((False, self.port), (True, self.tls_port)):
            code, head, body = curl(self.url("/isapi/TellarTestExtension.so?vars", tls), "-A", "isapi-agent/1")
            text = body.decode()
            self.assertEqual(code, 200, text)
            self.assertIn("REQUEST_METHOD=GET (ok 1 size 4)\n", text)
            self.assertIn("REMOTE_ADDR=127.0.0.1 (ok 1 size 10)\n", text)
            self.assertIn("SERVER_PORT=%d (ok 1 size %d)\n" % (port, len(str(port)) + 1), text)
            self.assertIn("HTTP_USER_AGENT=isapi-agent/1 (ok 1 size 14)\n", text)
            self.assertIn("small: ok 0 size 4 enobufs 1 untouched 1\n", text)
            self.assertIn("retry: ok 1 value GET size 4\n", text)

    def test_a_large_answer_arrives_whole_over_https_and_http(self):
        size = 3 * 1024 * 1024 + 123
        pattern = bytes(ord("a") + i % 26 for i in range(16384))
        expected = (pattern * (size // len(pattern) + 1))[:size]
        for tls in (True, False):
            code, _, body = curl(self.url("/isapi/TellarTestExtension.so?big=%d" % size, tls))
            self.assertEqual(code, 200)
            self.assertEqual(len(body), size)
            self.assertEqual(hashlib.sha256(body).hexdigest(), hashlib.sha256(expected).hexdigest())

    def test_headers_by_status_text_by_code_and_extended(self):
        code, head, body = curl(self.url("/isapi/TellarTestExtension.so?status404"))
        self.assertEqual((code, body), (404, b"missing"))
        code, head, body = curl(self.url("/isapi/TellarTestExtension.so?lines", True))
        self.assertEqual((code, body), (201, b"made"))
        self.assertIn("X-Lines: yes\r\n", head)
        self.assertIn("Server: Morvane Tellar Web/FTP Server\r\n", head)
        self.assertIn("Connection: Close\r\n", head)
        code, head, body = curl(self.url("/isapi/TellarTestExtension.so?headerex"))
        self.assertEqual((code, body), (200, b"<p>header ex</p>"))
        self.assertIn("X-Header-Ex: 1\r\n", head)
        self.assertIn("Content-Type: text/html\r\n", head)

    def test_line_breaks_of_their_own_are_refused_in_headers_and_redirects(self):
        code, head, body = curl(self.url("/isapi/TellarTestExtension.so?inject"))
        self.assertEqual(code, 200)
        self.assertIn(b"refused 1 1 1\n", body)
        self.assertNotIn("X-Injected", head)

    def test_urls_map_through_the_site(self):
        code, _, body = curl(self.url("/isapi/TellarTestExtension.so?map=/page.txt"))
        path = self.root + "page.txt"
        self.assertIn(("map: ok 1 path %s size %d\n" % (path, len(path))).encode(), body)
        self.assertIn(("mapex: ok 1 path %s flags 7" % path).encode(), body)
        code, _, body = curl(self.url("/isapi/TellarTestExtension.so?map=/../../etc/passwd"))
        self.assertIn(b"map: ok 0", body)

    def test_a_pending_answer_comes_from_the_modules_thread(self):
        for tls in (False, True):
            code, _, body = curl(self.url("/isapi/TellarTestExtension.so?pending", tls))
            self.assertEqual((code, body), (200, b"pending done\n"))

    def test_redirect_and_path_info(self):
        code, head, _ = curl(self.url("/isapi/TellarTestExtension.so?redirect=/page.txt"))
        self.assertEqual(code, 302)
        self.assertIn("Location: /page.txt\r\n", head)
        code, _, body = curl(self.url("/isapi/TellarTestExtension.so/run/this"))
        self.assertEqual(code, 200, body)
        self.assertIn(b"(path info /run/this/)", body)

    def test_a_file_of_a_mapped_extension_runs_the_module(self):
        code, _, body = curl(self.url("/run.xt"))
        self.assertEqual(code, 200)
        self.assertIn(b"hello from the extension (path info /run.xt)", body)
        self.assertNotIn(b"not shown", body)

    def test_a_client_that_ends_its_sending_still_gets_the_answer(self):
        for query in (b"vars", b"pending"):
            with self.subTest(query=query):
                answer = exchange(self.port, b"GET /isapi/TellarTestExtension.so?" + query +
                                  b" HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", half_close=True)
                self.assertTrue(answer.startswith(b"HTTP/1.1 200 "), answer[:200])
                self.assertIn(b"pending done" if query == b"pending" else b"REQUEST_METHOD=GET", answer)

    def test_a_posted_body_reaches_the_module(self):
        code, _, body = curl(self.url("/isapi/TellarTestExtension.so?echo"), "-d", "a=1&b=2")
        self.assertEqual(code, 200)
        self.assertEqual(body, b"POST 7/7:a=1&b=2:read 1 0")

    def test_failures_get_the_error_page(self):
        for target in ("/isapi/TellarTestExtension.so?error", "/isapi/Refusing.so"):
            code, _, body = curl(self.url(target))
            self.assertEqual(code, 500, target)

    def test_a_module_that_fails_after_answering_gets_no_error_page_behind_it(self):
        data = exchange(self.port, b"GET /isapi/TellarTestExtension.so?partial HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertEqual(data, b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nhalf an answer")

    def test_the_connection_closes_after_a_modules_answer(self):
        data = exchange(self.port, b"GET /isapi/TellarTestExtension.so?status404 HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertEqual(data, b"HTTP/1.1 404 Not Found\r\n\r\nmissing")


@unittest.skipUnless(ENGINE and MODULE and REFUSING, "TELLAR_ENGINE and the test extensions must be named")
class ModuleLife(unittest.TestCase):
    def test_a_module_starts_once_and_ends_when_the_engine_stops(self):
        logs = tempfile.TemporaryDirectory(prefix="tellar-isapi-log-")
        log = logs.name + "/module.log"
        web, port, tls_port, certs = start_engine({}, log)
        try:
            for target in ("http://127.0.0.1:%d/isapi/TellarTestExtension.so" % port,
                           "https://127.0.0.1:%d/isapi/TellarTestExtension.so" % tls_port,
                           "http://127.0.0.1:%d/isapi/TellarTestExtension.so" % port):
                self.assertEqual(curl(target)[0], 200)
            self.assertEqual(read_text(log).count("version\n"), 1)
            self.assertNotIn("terminate", read_text(log))
            self.assertEqual(web.stop(), 0)
            self.assertEqual(read_text(log), "version\nterminate\n")
        finally:
            web.cleanup()
            certs.cleanup()
            logs.cleanup()


if __name__ == "__main__":
    unittest.main()
