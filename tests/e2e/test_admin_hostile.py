"""The administration listeners against a hostile client: pipelined requests
whose answers are never read hold a bounded amount of the engine's memory
(plain and TLS), and the listener goes on serving."""

import os
import shutil
import socket
import unittest

from admin_engine import AdminEngine, curl, parse_reply, request_body
from ftp_engine import TIMEOUT, unverified_tls_context
from web_engine import pipeline_unread

ENGINE = os.environ.get("TELLAR_ENGINE", "")


@unittest.skipUnless(ENGINE and shutil.which("curl") and shutil.which("openssl"), "needs the engine, curl and openssl")
class HostileAdministrationClient(unittest.TestCase):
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


if __name__ == "__main__":
    unittest.main()
