"""The administration listeners' connections against the real engine:
pipelined requests whose answers are never read hold a bounded amount of the
engine's memory (plain and TLS) and the listener goes on serving; a client
that waits for "100 Continue" gets it (or the final refusal) at once."""

import os
import shutil
import socket
import unittest

from admin_engine import AdminEngine, curl, parse_reply, request_body
from ftp_engine import TIMEOUT, unverified_tls_context
from web_engine import pipeline_unread

ENGINE = os.environ.get("TELLAR_ENGINE", "")


@unittest.skipUnless(ENGINE and shutil.which("curl") and shutil.which("openssl"), "needs the engine, curl and openssl")
class AdministrationConnections(unittest.TestCase):
    def setUp(self):
        self.engine = AdminEngine(ENGINE, tls=True)
        self.addCleanup(self.engine.cleanup)
        self.engine.start()
        self.engine.wait_port(self.engine.secure_port)

    def connect(self, tls=False):
        raw = socket.create_connection(("127.0.0.1", self.engine.secure_port if tls else self.engine.port),
                                       timeout=TIMEOUT)
        raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        return unverified_tls_context().wrap_socket(raw) if tls else raw

    def assert_serving(self, tls=False):
        status, _, data, run = curl(self.engine.url(secure=tls), request_body("CHECK_CONNECTION", "root", ""))
        self.assertEqual(status, 200, run.stderr)
        self.assertEqual(parse_reply(data)[0], "CHECK_CONNECTION")

    def test_pipelined_requests_never_read_hold_bounded_memory(self):
        for tls in (False, True):
            with self.subTest(tls=tls):
                s = self.connect(tls)
                sent, grown = pipeline_unread(s, b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", self.engine.proc.pid)
                self.assertLess(grown, 32 << 20, "grew by %d bytes after %d bytes of requests" % (grown, sent))
                self.assert_serving(tls)
                # Once the client reads, the held requests are answered.
                got = b""
                while got.count(b"HTTP/1.1 403 Forbidden\r\n") < 50:
                    chunk = s.recv(65536)
                    self.assertTrue(chunk)
                    got += chunk
                s.close()


    def read_head(self, s):
        """Bytes up to and including the first empty line."""
        got = b""
        while b"\r\n\r\n" not in got:
            chunk = s.recv(1)
            if not chunk:
                break
            got += chunk
        return got

    def test_expect_continue_is_answered_at_once(self):
        body = request_body("CHECK_CONNECTION", "root", "")
        for tls in (False, True):
            with self.subTest(tls=tls):
                s = self.connect(tls)
                s.sendall(b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: %d\r\n"
                          b"Content-Type: text/xml\r\n\r\n" % len(body))
                self.assertEqual(self.read_head(s), b"HTTP/1.1 100 Continue\r\n\r\n")
                s.sendall(body)
                head = self.read_head(s)
                self.assertTrue(head.startswith(b"HTTP/1.1 200 OK\r\n"), head)
                s.close()
        # A refusal is the final answer at once, without "100 Continue".
        s = self.connect()
        s.sendall(b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: 2000000\r\n\r\n")
        self.assertTrue(self.read_head(s).startswith(b"HTTP/1.1 413 "))
        s.close()
        # curl waits for it instead of its own second.
        status, head, data, run = curl(self.engine.url(), body, extra=["-H", "Expect: 100-continue",
                                                                       "--expect100-timeout", str(TIMEOUT * 3)])
        self.assertEqual(status, 100, run.stderr)
        self.assertIn("HTTP/1.1 200 OK", head)
        self.assertEqual(parse_reply(data)[0], "CHECK_CONNECTION")


if __name__ == "__main__":
    unittest.main()
