"""Hostile and broken requests against the real engine: framing a proxy
could read differently (no Host or two, two lengths, a length with Transfer-Encoding,
negative, signed or overflowing lengths, blanks before a header's colon,
folded lines), overlong request lines and headers, header floods and binary
garbage each get their error status and a close, and nothing behind them is
read as a request; clients that vanish in the middle of an upload or a
download, over plain and TLS connections, leave no temporary file and no
open descriptor behind. After each the engine serves the next request."""

import os
import random
import re
import socket
import ssl
import tempfile
import unittest

from ftp_engine import TIMEOUT, make_certificate
from web_engine import UNREAD_GROWTH_BOUND, pipeline_unread, wait_for
from web_files_site import FilesSite

ENGINE = os.environ.get("TELLAR_ENGINE", "build/TellarEngine")
MARK = b"the smuggled file's content"
SMUGGLED = b"GET /smuggled.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
STATUS = re.compile(rb"HTTP/1\.[01] (\d{3}) ")


def post(*headers, body=b""):
    return b"POST /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n" + b"".join(h + b"\r\n" for h in headers) + b"\r\n" + body


def garbage(seed, size):
    rng = random.Random(seed)
    return bytes(rng.randrange(256) for _ in range(size))


# (what, request, the statuses it may get); each is followed by a request
# for the marked file, which must never be answered.
CASES = [
    ("two different lengths", post(b"Content-Length: 5", b"Content-Length: 6", body=b"hello!"), {b"400"}),
    ("a length and chunked", post(b"Content-Length: 5", b"Transfer-Encoding: chunked", body=b"0\r\n\r\n"),
     {b"400", b"501"}),
    ("chunked and a length", post(b"Transfer-Encoding: chunked", b"Content-Length: 5", body=b"0\r\n\r\n"),
     {b"400", b"501"}),
    ("chunked alone", post(b"Transfer-Encoding: chunked", body=b"0\r\n\r\n"), {b"400", b"501"}),
    ("a negative length", post(b"Content-Length: -5", body=b"hello"), {b"400"}),
    ("a signed length", post(b"Content-Length: +5", body=b"hello"), {b"400"}),
    ("a hexadecimal length", post(b"Content-Length: 0x5", body=b"hello"), {b"400"}),
    ("a list of lengths", post(b"Content-Length: 5, 5", body=b"hello"), {b"400"}),
    ("an overflowing length", post(b"Content-Length: 99999999999999999999999", body=b"hello"), {b"400", b"413"}),
    ("a length past 63 bits", post(b"Content-Length: 9223372036854775808", body=b"hello"), {b"400", b"413"}),
    ("blanks before the colon", post(b"Content-Length : 5", body=b"hello"), {b"400"}),
    ("a tab before the colon", post(b"Transfer-Encoding\t: chunked", body=b"0\r\n\r\n"), {b"400", b"501"}),
    ("a folded length", post(b"Content-Length:", b" 5", body=b"hello"), {b"400"}),
    ("a line without a colon", post(b"Content-Length 5", body=b"hello"), {b"400"}),
    ("a NUL in the path", b"GET /index%00.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", {b"400"}),
    ("an overlong request line", b"GET /" + b"a" * 9000 + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", {b"414"}),
    ("a request line without an end", b"GET /" + b"a" * 20000, {b"414"}),
    ("an overlong header", post(b"X-Long: " + b"v" * 70000), {b"431"}),
    ("a header flood", post(*[b"X-%d: v" % i for i in range(150)]), {b"431"}),
    ("a version that is not HTTP/1.x", b"GET /smuggled.txt HTTP/1.1\rX-Injected:y\r\nHost: 127.0.0.1\r\n\r\n",
     {b"400"}),
    ("binary garbage", garbage(1, 3000).replace(b"\n", b"") + b"\r\n" + garbage(2, 500) + b"\r\n\r\n",
     {b"400", b"414", b"431", b"501"}),
    ("HTTP/1.1 without Host", b"GET /smuggled.txt HTTP/1.1\r\n\r\n", {b"400"}),
    ("two Host lines", b"GET /smuggled.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: other.test\r\n\r\n", {b"400"}),
    ("two Host lines in HTTP/1.0", b"GET /smuggled.txt HTTP/1.0\r\nHost: a\r\nHost: b\r\nConnection: keep-alive\r\n\r\n",
     {b"400"}),
]


def exchange(port, data, tls=False):
    """Sends the bytes and reads until the engine closes (a reset after the
    answer counts as the close)."""
    chunks = []
    with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as raw:
        s = tls_wrap(raw) if tls else raw
        try:
            s.sendall(data)
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                chunks.append(chunk)
        except (ConnectionResetError, BrokenPipeError, ssl.SSLError):
            pass
        finally:
            s.close()
    return b"".join(chunks)


def tls_wrap(raw):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context.wrap_socket(raw)


def vanish(sock):
    """Drops the connection at once, with a reset."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    sock.close()


class HostileRequests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.certs = tempfile.TemporaryDirectory(prefix="tellar-hostile-cert-")
        made = make_certificate(cls.certs.name + "/")
        if made is None:
            raise unittest.SkipTest("openssl is not installed")
        cls.site = FilesSite(ENGINE, tls=made[:2])
        with open(cls.site.root + "smuggled.txt", "wb") as f:
            f.write(MARK)
        with open(cls.site.root + "big.bin", "wb") as f:
            f.write(os.urandom(1024 * 1024) * 48)

    @classmethod
    def tearDownClass(cls):
        cls.site.cleanup()
        cls.certs.cleanup()

    def descriptors(self):
        """The engine's open sockets and files (its loops' own descriptors
        come and go with the loop pool)."""
        folder = "/proc/%d/fd/" % self.site.web.proc.pid
        held = []
        for name in os.listdir(folder):
            try:
                target = os.readlink(folder + name)
            except OSError:
                continue
            if target.startswith("socket:") or target.startswith("/"):
                held.append(target)
        return sorted(held)

    def assert_serves(self, tls=False):
        port = self.site.tls_port if tls else self.site.port
        answer = exchange(port, b"GET /smuggled.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", tls)
        self.assertTrue(answer.startswith(b"HTTP/1.1 200 OK\r\n"), answer[:200])
        self.assertTrue(answer.endswith(MARK))
        self.assertIsNone(self.site.web.proc.poll())

    def test_bad_framing_gets_its_status_and_nothing_behind_it_is_read(self):
        for what, request, statuses in CASES:
            with self.subTest(what):
                answer = exchange(self.site.port, request + SMUGGLED)
                codes = STATUS.findall(answer)
                self.assertTrue(answer.startswith(b"HTTP/1.1 ") or answer.startswith(b"HTTP/1.0 "), answer[:200])
                self.assertIn(codes[0], statuses, answer[:200])
                self.assertEqual(len(codes), 1, answer[:400])
                self.assertNotIn(MARK, answer)
                self.assert_serves()

    def test_bad_framing_over_tls(self):
        for what, request, statuses in (CASES[0], CASES[1], CASES[10], CASES[15]):
            with self.subTest(what):
                answer = exchange(self.site.tls_port, request + SMUGGLED, tls=True)
                codes = STATUS.findall(answer)
                self.assertTrue(codes and codes[0] in statuses, answer[:200])
                self.assertEqual(len(codes), 1, answer[:400])
                self.assertNotIn(MARK, answer)
        self.assert_serves(tls=True)

    def test_a_client_that_vanishes_mid_upload_leaves_nothing(self):
        boundary = b"vanishingBOUNDARY"
        for tls in (False, True):
            for n, reset in enumerate((False, True)):
                with self.subTest(tls=tls, reset=reset):
                    name = b"gone-%d-%d.bin" % (int(tls), n)
                    head = (b"--" + boundary + b"\r\nContent-Disposition: form-data; name=\"upfile\"; filename=\"" +
                            name + b"\"\r\nContent-Type: application/octet-stream\r\n\r\n")
                    request = (b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=" +
                               boundary + b"\r\nContent-Length: " + str(len(head) + 4000000).encode() +
                               b"\r\n\r\n" + head)
                    raw = socket.create_connection(("127.0.0.1", self.site.tls_port if tls else self.site.port),
                                                   timeout=TIMEOUT)
                    s = tls_wrap(raw) if tls else raw
                    s.sendall(request)
                    s.sendall(b"U" * 1500000)
                    # The upload is under way once its temporary file exists.
                    self.assertTrue(wait_for(lambda: any(f.startswith(".upload") for f in os.listdir(self.site.root))),
                                    os.listdir(self.site.root))
                    if reset:
                        vanish(s)
                    else:
                        s.close()
                    self.assertTrue(wait_for(lambda: not [f for f in os.listdir(self.site.root)
                                                          if f.startswith(".upload")]),
                                    os.listdir(self.site.root))
                    self.assertFalse(os.path.exists(self.site.root + name.decode()))
                    self.assert_serves(tls)

    def test_a_client_that_vanishes_mid_download_frees_its_connection(self):
        # The file once, as the cache may keep it open.
        for tls in (False, True):
            port = self.site.tls_port if tls else self.site.port
            answer = exchange(port, b"GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-9\r\n"
                                    b"Connection: close\r\n\r\n", tls)
            self.assertTrue(answer.startswith(b"HTTP/1.1 206 "), answer[:200])
        baseline = self.descriptors()
        for tls in (False, True):
            for reset in (False, True):
                with self.subTest(tls=tls, reset=reset):
                    raw = socket.create_connection(("127.0.0.1", self.site.tls_port if tls else self.site.port),
                                                   timeout=TIMEOUT)
                    s = tls_wrap(raw) if tls else raw
                    s.sendall(b"GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                    got = b""
                    while len(got) < 300000:
                        chunk = s.recv(65536)
                        self.assertTrue(chunk)
                        got += chunk
                    self.assertTrue(got.startswith(b"HTTP/1.1 200 OK\r\n"), got[:200])
                    if reset:
                        vanish(s)
                    else:
                        s.close()
                    self.assert_serves(tls)
        # Every connection of the vanished clients is closed again.
        self.assertTrue(wait_for(lambda: len(self.descriptors()) <= len(baseline)), (baseline, self.descriptors()))

    def test_a_client_that_never_reads_its_answers_holds_bounded_memory(self):
        # Built-in answers (404) and file answers alike.
        for tls in (False, True):
            for path in (b"/missing.txt", b"/smuggled.txt"):
                with self.subTest(tls=tls, path=path):
                    raw = socket.create_connection(("127.0.0.1", self.site.tls_port if tls else self.site.port),
                                                   timeout=TIMEOUT)
                    raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                    s = tls_wrap(raw) if tls else raw
                    request = b"GET " + path + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                    sent, grown = pipeline_unread(s, request, self.site.web.proc.pid)
                    self.assertLess(grown, UNREAD_GROWTH_BOUND, "grew by %d bytes after %d bytes of requests" % (grown, sent))
                    # Once the client reads, the held requests are answered in order.
                    got = b""
                    while got.count(b"HTTP/1.1 ") < 50:
                        chunk = s.recv(65536)
                        self.assertTrue(chunk)
                        got += chunk
                    self.assertEqual(set(STATUS.findall(got)), {b"404" if path == b"/missing.txt" else b"200"})
                    s.close()
                    self.assert_serves(tls)


if __name__ == "__main__":
    unittest.main()
