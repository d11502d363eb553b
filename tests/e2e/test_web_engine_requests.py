"""The engine's web server answers requests through its request engine: the
default site of a first run serves its home folder to Guest, traversal in
its encoded and linked forms never reaches a file outside it, a folder
listing leaves out the links that lead outside it, pipes and dangling links,
pipelined requests are answered in order, and bad requests get their
status."""

import os
import re
import socket
import unittest

from ftp_engine import TIMEOUT, free_port
from web_engine import WebEngineHome, exchange, wait_for

ENGINE = os.environ.get("TELLAR_ENGINE", "build/TellarEngine")


class EngineRequests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.port = free_port()
        cls.web = WebEngineHome(ENGINE, {"Default": {"plain": cls.port, "tls": free_port(),
                                                     "server_data": [("RunSecureWebServerNextTime", "0")]}})
        cls.web.start([cls.port])
        cls.root = cls.web.home + "PLRoot/"
        if not wait_for(lambda: os.path.isdir(cls.root)):
            raise RuntimeError("no home folder")
        with open(cls.root + "page.txt", "w") as f:
            f.write("served page\n")
        os.makedirs(cls.web.home + "private", exist_ok=True)
        with open(cls.web.home + "private/secret.txt", "w") as f:
            f.write("LEAKED\n")
        os.symlink(cls.web.home + "private", cls.root + "link-out")

    @classmethod
    def tearDownClass(cls):
        cls.web.cleanup()

    def get(self, target, host=b"anything.test"):
        return exchange(self.port, b"GET " + target + b" HTTP/1.1\r\nHost: " + host + b"\r\nConnection: close\r\n\r\n")

    def test_home_folder_is_served_and_unknown_hosts_get_the_default_site(self):
        answer = self.get(b"/page.txt", host=b"nobody.example:8080")
        self.assertTrue(answer.startswith(b"HTTP/1.1 200"), answer[:80])
        self.assertTrue(answer.endswith(b"served page\n"))
        self.assertIn(b"Connection: close", answer)

    def test_http11_connections_persist_unless_the_client_closes(self):
        with socket.create_connection(("127.0.0.1", self.port), timeout=TIMEOUT) as s:
            for _ in range(2):
                s.sendall(b"GET /page.txt HTTP/1.1\r\nHost: a\r\n\r\n")
                answer = b""
                while not answer.endswith(b"served page\n"):
                    chunk = s.recv(65536)
                    self.assertTrue(chunk, "the engine closed a persistent connection")
                    answer += chunk
                self.assertTrue(answer.startswith(b"HTTP/1.1 200"), answer[:80])
                self.assertIn(b"Connection: keep-alive", answer)
        answer = exchange(self.port, b"GET /page.txt HTTP/1.0\r\nHost: a\r\n\r\n")
        self.assertIn(b"Connection: close", answer)

    def test_traversal_stays_inside_the_home_folder(self):
        for target in [b"/../private/secret.txt", b"/%2e%2e/private/secret.txt", b"/..%2fprivate%2fsecret.txt",
                       b"/..%5cprivate%5csecret.txt", b"/..\\private\\secret.txt", b"/link-out/secret.txt",
                       b"/x/%3Eroot/../../private/secret.txt", b"/page.txt%00.html",
                       b"http://anything.test/../private/secret.txt"]:
            with self.subTest(target=target):
                answer = self.get(target)
                self.assertNotIn(b"LEAKED", answer)
                self.assertRegex(answer[:12], rb"HTTP/1.1 (400|403|404)")

    def test_a_folder_listing_shows_only_what_a_request_is_served(self):
        shelf = self.root + "shelf/"
        os.makedirs(shelf)
        with open(shelf + "plain.txt", "w") as f:
            f.write("plain\n")
        os.symlink(self.root + "page.txt", shelf + "page-link.txt")
        os.symlink(self.web.home + "private", shelf + "out-dir")
        os.symlink(self.web.home + "private/secret.txt", shelf + "out-file.txt")
        os.symlink(self.web.home + "gone.txt", shelf + "dangling.txt")
        os.mkfifo(shelf + "pipe")
        answer = self.get(b"/shelf/")
        self.assertTrue(answer.startswith(b"HTTP/1.1 200"), answer[:80])
        listed = set(re.findall(rb'HREF="/shelf/([^"?/]+)/?"', answer))
        self.assertEqual(listed - {b".."}, {b"plain.txt", b"page-link.txt"})
        # The same entries by request: served, and refused.
        for name, served in ((b"plain.txt", True), (b"page-link.txt", True), (b"out-dir/", False),
                             (b"out-file.txt", False), (b"dangling.txt", False), (b"pipe", False)):
            with self.subTest(name=name):
                status = self.get(b"/shelf/" + name)[9:12]
                self.assertEqual(status == b"200", served, status)

    def test_pipelined_requests_are_answered_in_order(self):
        requests = b"".join(b"GET " + t + b" HTTP/1.1\r\nHost: a\r\nConnection: keep-alive\r\n\r\n"
                            for t in [b"/page.txt", b"/missing.txt", b"/page.txt"])
        requests += b"GET /page.txt HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"
        answer = exchange(self.port, requests)
        self.assertEqual(re.findall(rb"HTTP/1\.1 (\d{3}) ", answer), [b"200", b"404", b"200", b"200"])

    def test_bad_requests_get_their_status(self):
        answer = exchange(self.port, b"GET /" + b"a" * 9000 + b" HTTP/1.1\r\nHost: a\r\n\r\n")
        self.assertTrue(answer.startswith(b"HTTP/1.1 414"), answer[:80])
        answer = exchange(self.port, b"DELETE /page.txt HTTP/1.1\r\nHost: a\r\nConnection: keep-alive\r\n\r\n")
        self.assertTrue(answer.startswith(b"HTTP/1.1 501"), answer[:80])
        self.assertTrue(os.path.exists(self.root + "page.txt"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
