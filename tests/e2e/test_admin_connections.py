"""The administration listeners' connections against the real engine:
pipelined requests whose answers are never read hold a bounded amount of the
engine's memory (plain and TLS) and the listener goes on serving; a client
that waits for "100 Continue" gets it (or the final refusal) at once; a POST
head whose body never comes does not hold its connection for ever; and
connections that have not logged in are capped per address and in total."""

# The caps of README.md ("Running the engine").
PER_ADDRESS = 8
TOTAL = 64

import os
import shutil
import socket
import time
import unittest

from admin_engine import AdminEngine, curl, parse_reply, request_body
from ftp_engine import TIMEOUT, unverified_tls_context
from web_engine import UNREAD_GROWTH_BOUND, pipeline_unread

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
                self.assertLess(grown, UNREAD_GROWTH_BOUND, "grew by %d bytes after %d bytes of requests" % (grown, sent))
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


    def test_a_post_head_whose_body_never_comes_is_closed(self):
        # The body time-out (60 s) runs from the head on.
        s = self.connect()
        s.sendall(b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n")
        s.settimeout(90)
        try:
            self.assertEqual(s.recv(1), b"")
        except ConnectionResetError:
            pass
        s.close()
        self.assert_serving()


def check_request(port, source="127.0.0.1"):
    """A new connection from source carrying one valid request on
    keep-alive: (socket, answer head); the head is empty when the engine
    closed the connection without an answer."""
    s = idle(port, source)
    return s, post_check(s)


def post_check(s):
    body = request_body("CHECK_CONNECTION", "root", "")
    try:
        s.sendall(b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nContent-Length: %d\r\n\r\n"
                  % len(body) + body)
        got = b""
        while b"\r\n\r\n" not in got:
            chunk = s.recv(65536)
            if not chunk:
                return b""
            got += chunk
        return got
    except (ConnectionResetError, BrokenPipeError):
        return b""


def open_on_engine_side(port):
    """Connections to the local port that the engine has not closed yet
    (accepted or waiting to be, and those whose peer has closed), from the
    system's socket tables: the engine lets go of a connection's place in
    its caps in the same step that closes its socket."""
    held = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except FileNotFoundError:
            continue
        for row in rows:
            fields = row.split()
            # ESTABLISHED, SYN_RECV, CLOSE_WAIT
            if int(fields[1].rsplit(":", 1)[1], 16) == port and fields[3] in ("01", "03", "08"):
                held += 1
    return held


def idle(port, source):
    """A new connection from source that sends nothing."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(TIMEOUT)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    return s


@unittest.skipUnless(ENGINE and shutil.which("curl"), "needs the engine and curl")
class ConnectionCaps(unittest.TestCase):
    def setUp(self):
        self.engine = AdminEngine(ENGINE)
        self.addCleanup(self.engine.cleanup)
        self.engine.start()
        # The connection that saw the port open was closed by the client; it
        # counts until the engine has seen that close, so the caps are
        # measured from there on.
        deadline = time.monotonic() + TIMEOUT
        while open_on_engine_side(self.engine.port) and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertEqual(open_on_engine_side(self.engine.port), 0, "the engine holds a connection before the test")
        self.held = []
        self.addCleanup(lambda: [s.close() for s in self.held])

    def hold(self, s):
        self.held.append(s)
        return s

    def admitted(self, source):
        s, head = check_request(self.engine.port, source)
        self.hold(s)
        return head.startswith(b"HTTP/1.1 200 OK\r\n")

    def admitted_soon(self, source):
        """A connection from source is admitted before long (a close the
        engine has still to notice frees its place a moment later)."""
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            if self.admitted(source):
                return True
            time.sleep(0.1)
        return False

    def test_per_address_cap_and_what_frees_a_place(self):
        first = [self.hold(idle(self.engine.port, "127.0.0.1")) for _ in range(PER_ADDRESS)]
        # The address is full: the next is closed without an answer.
        s, head = check_request(self.engine.port, "127.0.0.1")
        self.hold(s)
        self.assertEqual(head, b"")
        # Another address is not held up.
        self.assertTrue(self.admitted("127.0.0.2"))
        # One of them logs in: it no longer counts, and one more is taken.
        self.assertTrue(post_check(first[0]).startswith(b"HTTP/1.1 200 OK\r\n"))
        self.assertTrue(self.admitted("127.0.0.1"))
        # Full again; a connection that closes frees its place.
        self.hold(idle(self.engine.port, "127.0.0.1"))
        s, head = check_request(self.engine.port, "127.0.0.1")
        self.hold(s)
        self.assertEqual(head, b"")
        first[1].close()
        self.assertTrue(self.admitted_soon("127.0.0.1"))
        # The idle ones that stayed are served.
        self.assertTrue(post_check(first[2]).startswith(b"HTTP/1.1 200 OK\r\n"))

    def test_total_cap(self):
        sources = ["127.0.0.%d" % (10 + i) for i in range(TOTAL // PER_ADDRESS)]
        for source in sources:
            for _ in range(PER_ADDRESS):
                self.hold(idle(self.engine.port, source))
        s, head = check_request(self.engine.port, "127.0.1.1")
        self.hold(s)
        self.assertEqual(head, b"", "a connection beyond the total is closed")
        self.held.pop(0).close()
        self.assertTrue(self.admitted_soon("127.0.1.1"))


if __name__ == "__main__":
    unittest.main()
