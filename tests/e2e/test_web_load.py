"""Load on the real engine's web server, over plain and TLS connections:
wrk holds 500 keep-alive connections at once and every request succeeds;
the engine never runs more connection loops than two listeners of one per
core, and afterwards it is back at its counts from before the load: the
connection loops beyond each listener's first end once idle, with their
threads and descriptors, and no other thread or descriptor is left. Clients
that trickle their request headers a byte a second, and clients that send
nothing at all, are closed by the header time-out while more than a hundred
normal clients are served meanwhile without an error."""

import os
import re
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import unittest

from ftp_engine import TIMEOUT, fd_count, free_port, make_certificate
from web_engine import WebEngineHome, exchange, open_descriptors

ENGINE = os.environ.get("TELLAR_ENGINE", "build/TellarEngine")
CONNECTIONS = 500
LOAD_SECONDS = 5
NORMAL_CLIENTS = 120
TRICKLERS = 8  # per port
# How long a request may take to finish its header block: the engine's
# header time-out (30 seconds) and a margin for a busy machine.
HEADER_TIMEOUT = 30
CLOSE_DEADLINE = HEADER_TIMEOUT + 30
SETTLE_SECONDS = 60
# While the counts settle, a connection on each port now and then, at most
# DRAIN_RATE a second. Each listener runs at most one connection loop per core
# (and 64 at most); the loops' thread name.
DRAIN_RATE = 30
LOOPS_PER_LISTENER = min(os.cpu_count() or 1, 64)
WORKER_THREAD = "http-worker"
# Connections held at once by the short burst, and how long its loops may
# take to end once idle (they end after a second without a connection).
BURST = 200
IDLE_END_SECONDS = 15
PAGE = b"<html><body>" + b"tellar " * 580 + b"</body></html>\n"


def sockets(pid):
    count = 0
    for name in os.listdir("/proc/%d/fd" % pid):
        try:
            if os.readlink("/proc/%d/fd/%s" % (pid, name)).startswith("socket:"):
                count += 1
        except OSError:
            pass
    return count


def threads(pid):
    return len(os.listdir("/proc/%d/task" % pid))


def thread_names(pid):
    names = {}
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, task)) as f:
                name = f.read().strip()
        except OSError:
            continue
        names[name] = names.get(name, 0) + 1
    return names


def tls_context():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


class Trickler(threading.Thread):
    """A client that sends its request header one byte a second (or, when
    silent, nothing; when kept, one whole request, then nothing) and waits
    for the engine to answer or close."""

    HEAD = b"GET /page.html HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "
    WHOLE = b"GET /page.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"

    def __init__(self, port, tls, silent, kept=False):
        super().__init__(daemon=True)
        self.port, self.tls, self.silent, self.kept = port, tls, silent, kept
        self.ready = threading.Event()
        self.answer = b""
        self.outcome = None  # "answered", "closed" or what went wrong

    def run(self):
        try:
            raw = socket.create_connection(("127.0.0.1", self.port), timeout=TIMEOUT)
        except OSError as e:
            self.outcome = "connect failed: %s" % e
            self.ready.set()
            return
        s = raw
        try:
            if self.tls and not self.silent:
                s = tls_context().wrap_socket(raw)
            s.settimeout(1.0)
            data = b"" if self.silent or self.kept else self.HEAD
            if self.kept:
                s.sendall(self.WHOLE)
            sent = 0
            deadline = time.monotonic() + CLOSE_DEADLINE
            while time.monotonic() < deadline:
                if sent < len(data):
                    s.sendall(data[sent:sent + 1])
                    sent += 1
                    if sent >= len(data):
                        data += b"a" * 64  # the header line goes on and on
                self.ready.set()
                try:
                    chunk = s.recv(65536)
                except (socket.timeout, ssl.SSLWantReadError):
                    continue
                if not chunk:
                    self.outcome = "answered" if self.answer else "closed"
                    return
                self.answer += chunk
            self.outcome = "still open after %d seconds" % CLOSE_DEADLINE
        except (ConnectionResetError, BrokenPipeError, ssl.SSLError, ssl.SSLEOFError):
            self.outcome = "answered" if self.answer else "closed"
        except OSError as e:
            self.outcome = "failed: %s" % e
        finally:
            self.ready.set()
            s.close()


class WebLoad(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not shutil.which("wrk"):
            raise AssertionError("wrk is not installed (scripts/install-deps installs it)")
        cls.certs = tempfile.TemporaryDirectory(prefix="tellar-load-cert-")
        made = make_certificate(cls.certs.name + "/")
        if made is None or made[2].returncode != 0:
            raise unittest.SkipTest("openssl could not make a certificate")
        cls.port, cls.tls_port = free_port(), free_port()
        cls.web = WebEngineHome(ENGINE, {"Default": {
            "plain": cls.port, "tls": cls.tls_port,
            "server_data": [("RunSecureWebServerNextTime", "1"), ("WebServerConnections65", "2000")],
            "encryption": [("CertFile", made[0]), ("PrivateKey", made[1])]}})
        site = cls.web.home + "PLRoot/"
        os.makedirs(site, exist_ok=True)
        with open(site + "page.html", "wb") as f:
            f.write(PAGE)
        cls.web.start([cls.port, cls.tls_port])
        cls.pid = cls.web.proc.pid

    @classmethod
    def tearDownClass(cls):
        cls.web.cleanup()
        cls.certs.cleanup()

    def url(self, tls):
        return "%s://127.0.0.1:%d/page.html" % ("https" if tls else "http", self.tls_port if tls else self.port)

    def fetch(self, tls):
        """One request on a connection of its own."""
        answer = exchange(self.tls_port if tls else self.port,
                          b"GET /page.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
                          tls_context() if tls else None)
        self.assertTrue(answer.startswith(b"HTTP/1.1 200 "), answer[:200])
        self.assertTrue(answer.endswith(PAGE))

    def counts(self):
        """Connections and files, the connection loops' threads, every other
        thread, and every descriptor (the loops' own too)."""
        names = thread_names(self.pid)
        workers = names.get(WORKER_THREAD, 0)
        return open_descriptors(self.pid), workers, sum(names.values()) - workers, fd_count(self.pid)

    def baseline(self):
        """The counts after a few requests on both ports, once what the
        engine sets up on first use is there and each listener is down to
        its first connection loop."""
        for _ in range(3):
            self.fetch(False)
            self.fetch(True)
        deadline = time.monotonic() + IDLE_END_SECONDS
        while self.counts()[1] > 2 and time.monotonic() < deadline:
            time.sleep(0.2)
        time.sleep(0.5)
        base = self.counts()
        self.assertEqual(base[1], 2, "one connection loop per listener: %r" % thread_names(self.pid))
        return base

    def wrk(self, tls, connections, seconds):
        """wrk against the page; answers its report and the most sockets
        the engine held at once while it ran. The engine's connection loops
        stay within the two listeners' share meanwhile."""
        peak = [0]
        loops = [0]
        done = threading.Event()

        def watch():
            while not done.wait(0.2):
                peak[0] = max(peak[0], sockets(self.pid))
                loops[0] = max(loops[0], thread_names(self.pid).get(WORKER_THREAD, 0))

        watcher = threading.Thread(target=watch, daemon=True)
        watcher.start()
        try:
            result = subprocess.run(["wrk", "-t4", "-c%d" % connections, "-d%ds" % seconds, "--timeout", "10s",
                                     self.url(tls)], capture_output=True, text=True, timeout=seconds + 60)
        finally:
            done.set()
            watcher.join()
        out = result.stdout + result.stderr
        self.assertEqual(result.returncode, 0, out)
        self.assertNotIn("Socket errors", out, out)
        self.assertNotIn("Non-2xx", out, out)
        requests = int(re.search(r"(\d+) requests in", out).group(1))
        self.assertGreaterEqual(requests, connections, out)
        self.assertLessEqual(loops[0], 2 * LOOPS_PER_LISTENER, "connection loops under load")
        return out, peak[0]

    def assert_no_leak(self, base, what, drain=True):
        """Waits until the engine is back at the counts from before: no more
        descriptors, connection loops and other threads. With drain, a
        connection now and then lets the closing connections finish on their
        loops."""
        fds, workers, others, all_fds = base
        deadline = time.monotonic() + SETTLE_SECONDS
        while True:
            now = self.counts()
            if now[0] <= fds and now[1] <= workers and now[2] <= others and now[3] <= all_fds:
                break
            if time.monotonic() > deadline:
                break
            began = time.monotonic()
            if drain:
                self.fetch(False)
                self.fetch(True)
            time.sleep(max(0.0, 1.0 / DRAIN_RATE - (time.monotonic() - began)))
        self.assertLessEqual(now[0], fds, "descriptors left after %s" % what)
        self.assertLessEqual(now[1], workers, "connection loops left after %s: %r" % (what, thread_names(self.pid)))
        self.assertLessEqual(now[2], others, "threads left after %s: %r" % (what, thread_names(self.pid)))
        self.assertLessEqual(now[3], all_fds, "loop descriptors left after %s" % what)

    def test_idle_connection_loops_end(self):
        """BURST connections held at once on each port spread over many
        loops; once they are closed and nothing comes for a while, every
        loop beyond each listener's first has ended, with its thread and its
        descriptors."""
        base = self.baseline()
        for port, tls in ((self.port, False), (self.tls_port, True)):
            held = []
            try:
                for _ in range(BURST):
                    raw = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
                    held.append(tls_context().wrap_socket(raw) if tls else raw)
                for s in held:
                    s.sendall(b"GET /page.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                for s in held:
                    head = b""
                    while b"\r\n\r\n" not in head:
                        chunk = s.recv(65536)
                        self.assertTrue(chunk, "a connection of the burst ended unanswered")
                        head += chunk
                    self.assertTrue(head.startswith(b"HTTP/1.1 200 "), head[:200])
                if LOOPS_PER_LISTENER > 1:
                    self.assertGreater(self.counts()[1], base[1], "the burst stayed on the first loops")
            finally:
                for s in held:
                    s.close()
        # Nothing else comes: the idle loops end by themselves.
        began = time.monotonic()
        while self.counts()[1] > base[1] and time.monotonic() - began < IDLE_END_SECONDS:
            time.sleep(0.2)
        self.assertLessEqual(self.counts()[1], base[1],
                             "connection loops still there after %d idle seconds: %r"
                             % (IDLE_END_SECONDS, thread_names(self.pid)))
        self.assert_no_leak(base, "%d connections at once" % BURST, drain=False)
        self.fetch(False)
        self.fetch(True)

    def test_500_keep_alive_connections(self):
        base = self.baseline()
        for tls in (False, True):
            with self.subTest(tls=tls):
                out, peak = self.wrk(tls, CONNECTIONS, LOAD_SECONDS)
                # All of them were open at once.
                self.assertGreaterEqual(peak, CONNECTIONS, out)
                self.assertIsNone(self.web.proc.poll(), "the engine ended under load")
                self.assert_no_leak(base, "%d connections over %s" % (CONNECTIONS, "TLS" if tls else "plain"))
        self.fetch(False)
        self.fetch(True)

    def test_slow_clients_are_closed_while_others_are_served(self):
        base = self.baseline()
        # Each port has tricklers, a silent one and a kept-alive one that
        # goes silent after its answer (a plain one waits idle with only
        # its descriptor kept, and its header time-out must still end it).
        slow = [Trickler(port, tls, silent, kept)
                for port, tls in ((self.port, False), (self.tls_port, True))
                for silent, kept in [(False, False)] * TRICKLERS + [(True, False), (False, True)]]
        for t in slow:
            t.start()
        for t in slow:
            self.assertTrue(t.ready.wait(TIMEOUT), "a slow client did not connect")
        for tls in (False, True):
            self.wrk(tls, NORMAL_CLIENTS, 3)
        # The normal clients were served while every slow one still waited.
        self.assertEqual([t.outcome for t in slow if t.outcome], [],
                         "slow clients ended before the others were served")
        for t in slow:
            t.join(CLOSE_DEADLINE + TIMEOUT)
        for t in slow:
            with self.subTest(tls=t.tls, silent=t.silent, kept=t.kept):
                self.assertIn(t.outcome, ("answered", "closed"), t.answer[:200])
                if t.kept:
                    # Its one answer, then the close without another.
                    self.assertTrue(t.answer.startswith(b"HTTP/1.1 200 "), t.answer[:200])
                    self.assertEqual(t.answer.count(b"HTTP/1.1 "), 1, t.answer[:400])
                elif t.answer:
                    self.assertTrue(t.answer.startswith(b"HTTP/1.1 408 "), t.answer[:200])
        self.assertTrue(any(t.answer for t in slow if not t.silent and not t.kept), "no slow client got the 408 answer")
        self.assertIsNone(self.web.proc.poll(), "the engine ended")
        self.assert_no_leak(base, "the slow clients")
        self.fetch(False)
        self.fetch(True)


if __name__ == "__main__":
    unittest.main(verbosity=2)
