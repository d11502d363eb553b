"""The HTTP engine with real clients: the multi-threaded component and its
worker pool (tests/harness/HttpHarness.cpp) serving a temporary folder, driven
by curl, raw sockets and openssl s_client."""

import base64
import hashlib
import os
import random
import re
import shutil
import ssl
import subprocess
import tempfile
import time
import unittest

from http_harness import HARNESS, PASSWORD, USER, Harness, Raw, make_certificate

TIMEOUT = 20


def curl(*args):
    result = subprocess.run(["curl", "-s", "-S", "--max-time", str(TIMEOUT), *args], capture_output=True,
                            timeout=TIMEOUT + 5)
    return result


class HttpCoreTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not HARNESS or not os.path.exists(HARNESS):
            raise unittest.SkipTest("TELLAR_HTTP_HARNESS not set")
        cls.tmp = tempfile.mkdtemp(prefix="tellar-http-core-")
        cls.root = os.path.join(cls.tmp, "www")
        os.makedirs(os.path.join(cls.root, "private"))
        os.makedirs(os.path.join(cls.root, "listed"))
        rng = random.Random(11)
        cls.big = bytes(rng.getrandbits(8) for _ in range(1024 * 1024 + 3))
        with open(os.path.join(cls.root, "big.bin"), "wb") as f:
            f.write(cls.big)
        with open(os.path.join(cls.root, "index.html"), "w") as f:
            f.write("<p>home</p>")
        with open(os.path.join(cls.root, "private", "p.txt"), "w") as f:
            f.write("private text")
        with open(os.path.join(cls.root, "listed", "one.txt"), "w") as f:
            f.write("1")
        cls.tls = make_certificate(cls.tmp)
        cls.server = Harness(cls.root, tls=cls.tls)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_head_and_get(self):
        r = curl("-I", self.server.url("/big.bin"))
        head = r.stdout.decode()
        self.assertTrue(head.startswith("HTTP/1.1 200 OK"), head)
        self.assertIn("Content-Length: %d" % len(self.big), head)
        self.assertIn("Accept-Ranges: bytes", head)
        self.assertRegex(head, r"Date: \w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d GMT")
        self.assertIn("Content-Type: application/octet-stream", head)
        r = curl(self.server.url("/big.bin"))
        self.assertEqual(r.stdout, self.big)
        r = curl(self.server.url("/"))
        self.assertEqual(r.stdout, b"<p>home</p>")

    def test_ranges(self):
        size = len(self.big)
        for args, status, content_range, body in [
                (["-r", "0-99"], 206, "bytes 0-99/%d" % size, self.big[:100]),
                (["-r", "-100"], 206, "bytes %d-%d/%d" % (size - 100, size - 1, size), self.big[-100:]),
                (["-r", "%d-" % (size + 10)], 416, "bytes */%d" % size, b"")]:
            r = curl("-i", *args, self.server.url("/big.bin"))
            head, _, got = r.stdout.partition(b"\r\n\r\n")
            head = head.decode()
            self.assertIn(" %d " % status, head.splitlines()[0], head)
            self.assertIn("Content-Range: " + content_range, head)
            self.assertEqual(got, body)
            if status == 416:
                self.assertIn("Content-Length: 0", head)

    def test_put_gets_501_and_the_connection_closes(self):
        raw = Raw(self.server.port)
        raw.send("PUT /big.bin HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nabcd")
        head, body = raw.answer()
        self.assertTrue(head.startswith("HTTP/1.1 501"), head)
        self.assertIn("Connection: Close", head)
        self.assertTrue(raw.closed_by_server())
        raw.close()
        r = curl("-X", "PUT", "-d", "x", "-w", "%{http_code}", "-o", "/dev/null", self.server.url("/big.bin"))
        self.assertEqual(r.stdout, b"501")

    def test_keep_alive_reuses_the_connection(self):
        for extra in ([], ["-0", "-H", "Connection: keep-alive"]):
            r = curl("-v", *extra, self.server.url("/index.html"), self.server.url("/index.html"))
            self.assertEqual(r.stdout, b"<p>home</p><p>home</p>")
            self.assertRegex(r.stderr.decode(), r"(?i)re-?using existing connection", extra)
        # HTTP/1.0 without keep-alive closes after the answer.
        raw = Raw(self.server.port)
        raw.send("GET /index.html HTTP/1.0\r\n\r\n")
        head, body = raw.answer()
        self.assertEqual(body, b"<p>home</p>")
        self.assertTrue(raw.closed_by_server())
        raw.close()

    def test_pipelined_requests_are_answered_in_order(self):
        raw = Raw(self.server.port)
        raw.send("GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n"
                 "HEAD /big.bin HTTP/1.1\r\nHost: x\r\n\r\n"
                 "GET /big.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=10-19\r\n\r\n"
                 "GET /missing HTTP/1.1\r\nHost: x\r\n\r\n"
                 "GET /big.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        head, body = raw.answer()
        self.assertEqual(body, b"<p>home</p>")
        head, body = raw.answer(head_only=True)
        self.assertIn("Content-Length: %d" % len(self.big), head)
        head, body = raw.answer()
        self.assertIn("206", head.splitlines()[0])
        self.assertEqual(body, self.big[10:20])
        head, body = raw.answer()
        self.assertIn("404", head.splitlines()[0])
        head, body = raw.answer()
        self.assertEqual(body, self.big)
        self.assertTrue(raw.closed_by_server())
        raw.close()

    def test_idle_keep_alive_connections_go_on_after_giving_their_room_back(self):
        # A connection that waited for its next request gives its buffers'
        # room back after a second; a request begun before the wait and
        # finished after it, and pipelined requests behind it, are answered
        # whole, in plain text and through TLS.
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        credentials = base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode()).decode()
        for secure in (False, True):
            raw = Raw(self.server.tls_port if secure else self.server.port)
            if secure:
                raw.sock = context.wrap_socket(raw.sock)
            raw.send("GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n")
            head, body = raw.answer()
            self.assertEqual(body, self.big, secure)
            time.sleep(1.5)
            raw.send("GET /index.html HTTP/1.1\r\nHo")
            time.sleep(1.5)
            raw.send("st: x\r\n\r\nGET /big.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=5-9\r\n\r\n"
                     "GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n")
            head, body = raw.answer()
            self.assertEqual(body, b"<p>home</p>", secure)
            head, body = raw.answer()
            self.assertIn("206", head.splitlines()[0])
            self.assertEqual(body, self.big[5:10], secure)
            head, body = raw.answer()
            self.assertEqual(body, self.big, secure)
            # After a wait: credentials are read afresh.
            time.sleep(1.5)
            raw.send("GET /private/p.txt HTTP/1.1\r\nHost: x\r\nAuthorization: Basic %s\r\n\r\n" % credentials)
            head, body = raw.answer()
            self.assertEqual(body, b"private text", secure)
            time.sleep(1.5)
            raw.send("GET /private/p.txt HTTP/1.1\r\nHost: x\r\n\r\n")
            head, body = raw.answer()
            self.assertIn(" 401 ", head.splitlines()[0], secure)
            time.sleep(1.5)
            raw.send("GET /index.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            head, body = raw.answer()
            self.assertEqual(body, b"<p>home</p>", secure)
            self.assertTrue(raw.closed_by_server())
            raw.close()

    def test_folder_listing(self):
        r = curl(self.server.url("/listed/"))
        self.assertIn(b"one.txt", r.stdout)

    def test_digest_and_basic_accounts(self):
        url = self.server.url("/private/p.txt")
        r = curl("-w", "%{http_code}", url)
        self.assertTrue(r.stdout.endswith(b"401"), r.stdout)
        r = curl("--digest", "-u", "%s:%s" % (USER, PASSWORD), url)
        self.assertEqual(r.stdout, b"private text")
        r = curl("-u", "%s:%s" % (USER, PASSWORD), url)
        self.assertEqual(r.stdout, b"private text")
        r = curl("-u", "%s:wrong" % USER, "-w", "%{http_code}", "-o", "/dev/null", url)
        self.assertEqual(r.stdout, b"401")
        r = curl("--digest", "-u", "%s:wrong" % USER, "-w", "%{http_code}", "-o", "/dev/null", url)
        self.assertEqual(r.stdout, b"401")

    def test_tls_12_and_13_and_a_failed_handshake_drops_only_that_connection(self):
        port = self.server.tls_port
        broken = Raw(port)
        broken.send(b"\x16\x03\x01\x00\x05hello, this is no TLS record at all\r\n\r\n")
        self.assertTrue(broken.reaches_end())
        broken.close()
        for version in ("-tls1_2", "-tls1_3"):
            r = subprocess.run(
                ["openssl", "s_client", version, "-connect", "127.0.0.1:%d" % port, "-quiet", "-ign_eof"],
                input=b"GET /index.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                capture_output=True, timeout=TIMEOUT)
            self.assertIn(b"HTTP/1.1 200 OK", r.stdout, r.stderr)
            self.assertTrue(r.stdout.endswith(b"<p>home</p>"), r.stdout)
        r = curl("-k", "https://127.0.0.1:%d/big.bin" % port)
        self.assertEqual(r.stdout, self.big)
        r = curl("-k", "-r", "0-99", "https://127.0.0.1:%d/big.bin" % port)
        self.assertEqual(r.stdout, self.big[:100])
        # The plain listener is untouched.
        self.assertEqual(curl(self.server.url("/index.html")).stdout, b"<p>home</p>")


class StaleNonceTest(unittest.TestCase):
    """A Digest header replayed after its nonce aged gets 401 stale=true."""

    def setUp(self):
        if not HARNESS or not os.path.exists(HARNESS):
            raise unittest.SkipTest("TELLAR_HTTP_HARNESS not set")
        self.tmp = tempfile.mkdtemp(prefix="tellar-http-stale-")
        os.makedirs(os.path.join(self.tmp, "private"))
        with open(os.path.join(self.tmp, "private", "p.txt"), "w") as f:
            f.write("private text")
        self.server = Harness(self.tmp, "--nonce-age", "1")

    def tearDown(self):
        self.server.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_replayed_old_nonce(self):
        raw = Raw(self.server.port)
        raw.send("GET /private/p.txt HTTP/1.1\r\nHost: x\r\n\r\n")
        head, _ = raw.answer()
        challenge = re.search(r'WWW-Authenticate: Digest (.*)', head).group(1)
        fields = dict(re.findall(r'(\w+)="?([^",\r\n]*)"?', challenge))
        self.assertEqual(fields["stale"], "false")
        ha1 = hashlib.md5(("%s:%s:%s" % (USER, fields["realm"], PASSWORD)).encode()).hexdigest()
        ha2 = hashlib.md5(b"GET:/private/p.txt").hexdigest()

        def authorization(nc):
            response = hashlib.md5(("%s:%s:%08x:c0ffee:auth:%s" % (ha1, fields["nonce"], nc, ha2)).encode()).hexdigest()
            return ('Authorization: Digest username="%s", realm="%s", nonce="%s", uri="/private/p.txt", '
                    'qop=auth, nc=%08x, cnonce="c0ffee", response="%s", opaque="%s"\r\n'
                    % (USER, fields["realm"], fields["nonce"], nc, response, fields.get("opaque", "")))

        raw.send("GET /private/p.txt HTTP/1.1\r\nHost: x\r\n" + authorization(1) + "\r\n")
        head, body = raw.answer()
        self.assertIn("200", head.splitlines()[0], head)
        self.assertEqual(body, b"private text")
        deadline = time.monotonic() + 10
        nc = 1
        while True:
            time.sleep(0.5)  # the nonce has to age: there is no event to wait on
            nc += 1  # each use counts higher, so only the age can refuse it
            raw.send("GET /private/p.txt HTTP/1.1\r\nHost: x\r\n" + authorization(nc) + "\r\n")
            head, body = raw.answer()
            if "401" in head.splitlines()[0] or time.monotonic() > deadline:
                break
        self.assertIn("401", head.splitlines()[0], head)
        self.assertIn("stale=true", head)
        self.assertEqual(head.count("stale="), 1)
        raw.close()


class TooBusyTest(unittest.TestCase):
    """Above the connection limit a client gets the whole 503 answer, then the
    end of the connection; the connections already served go on."""

    def setUp(self):
        if not HARNESS or not os.path.exists(HARNESS):
            raise unittest.SkipTest("TELLAR_HTTP_HARNESS not set")
        self.tmp = tempfile.mkdtemp(prefix="tellar-http-busy-")
        with open(os.path.join(self.tmp, "index.html"), "w") as f:
            f.write("<p>home</p>")
        self.server = Harness(self.tmp, "--max-clients", "1")

    def tearDown(self):
        self.server.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_second_client_is_refused_whole(self):
        first = Raw(self.server.port)
        first.send("GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertEqual(first.answer()[1], b"<p>home</p>")
        second = Raw(self.server.port)
        # A request already on its way is read away, not answered with a reset.
        second.send("GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n")
        head, body = second.answer()
        self.assertTrue(head.startswith("HTTP/1.0 503 Service Unavailable\r\n"), head)
        self.assertIn("Server: Morvane Tellar Reverse Proxy\r\n", head)
        self.assertIn("\r\nDate: ", head)
        self.assertEqual(body, b"Server overloaded. Retry later.\r\n")
        self.assertTrue(second.reaches_end())
        second.close()
        first.send("GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertEqual(first.answer()[1], b"<p>home</p>")
        first.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
