"""The connection limit of a web server ("WebServerConnections65") against
the real engine, with raw sockets: a connection counts from its acceptance
until its close has been handled, whichever loop serves it, so a limit of N
serves N; a refused connection that is still sending its 503 holds no
place. When the server is full, a new connection takes the place of the one
that has waited longest for a request (no complete request head yet, or
kept alive between requests); the 503 goes only when none is waiting."""

import os
import socket
import time
import unittest

from ftp_engine import TIMEOUT, free_port, read_to_close
from web_engine import WebEngineHome
from web_files_site import _set_key

ENGINE = os.environ.get("TELLAR_ENGINE", "build/TellarEngine")
PAGE = b"<p>the page</p>\n"
REQUEST = b"GET /page.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
KEEP_ALIVE = b"GET /page.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
# Fresh starts for the count right after a close (the fault showed in about
# one start of five).
FRESH_STARTS = 15
# A download larger than what the system buffers on a connection whose
# client reads nothing: the engine is busy sending it until the test ends.
BIG = 48 * 1024 * 1024
BIG_REQUEST = b"GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
# Longer than a waiting connection must have waited before a new one may
# take its place (the engine's rule; README "Running the engine").
DISPLACEABLE = 1.5


def status_of(answer):
    """The status code of an answer ("" when there was none)."""
    line = answer.split(b"\r\n", 1)[0]
    parts = line.split(b" ")
    return parts[1].decode() if len(parts) > 1 and line.startswith(b"HTTP/1.") else ""


def closed_by_engine(sock, timeout=TIMEOUT):
    """True when the engine closes the connection without an answer within
    the time; False when it stays open that long."""
    sock.settimeout(timeout)
    try:
        return sock.recv(65536) == b""
    except socket.timeout:
        return False
    except ConnectionResetError:
        return True


def still_open(sock):
    """Nothing arrived and the connection has not ended, now."""
    sock.setblocking(False)
    try:
        return sock.recv(65536) is None
    except BlockingIOError:
        return True
    except OSError:
        return False
    finally:
        sock.settimeout(TIMEOUT)


def read_head(sock):
    """The bytes up to and with the empty line that ends an answer's head,
    and whatever of the body came with them."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    return data


class Site:
    """A fresh engine with one plain web server and the given limit."""

    def __init__(self, limit, guest_idle_timeout=None):
        self.port = free_port()
        self.web = WebEngineHome(ENGINE, {"Default": {
            "plain": self.port, "tls": free_port(),
            "server_data": [("WebServerConnections65", str(limit))]}})
        os.makedirs(self.web.home + "PLRoot", exist_ok=True)
        with open(self.web.home + "PLRoot/page.html", "wb") as f:
            f.write(PAGE)
        with open(self.web.home + "PLRoot/big.bin", "wb") as f:
            f.truncate(BIG)
        self.web.start([self.port])
        if guest_idle_timeout is not None:
            # The first start writes the accounts file; Guest's idle
            # time-out (seconds) is set in it for the next.
            self.web.stop()
            accounts = self.web.home + "HTTP - Default - usersgroups.ini"
            with open(accounts, "r", encoding="latin-1", newline="") as f:
                text = f.read()
            with open(accounts, "w", encoding="latin-1", newline="") as f:
                f.write(_set_key(text, "Guest", "Idle Timeout", str(guest_idle_timeout)))
            self.web.start([self.port])

    def connect(self):
        return socket.create_connection(("127.0.0.1", self.port), timeout=TIMEOUT)

    def close(self):
        self.web.cleanup()


class ConnectionCount(unittest.TestCase):
    def test_a_close_right_before_two_connections_never_refuses_both(self):
        """A limit of 2: a connect-and-close, then two connections at once.
        The closed one may still be counted for a moment (its close not yet
        handled), so one of the two may be refused, never both."""
        outcomes = []
        for _ in range(FRESH_STARTS):
            site = Site(2)
            try:
                site.connect().close()
                pair = [site.connect(), site.connect()]
                for s in pair:
                    s.sendall(REQUEST)
                statuses = []
                for s in pair:
                    with s:
                        statuses.append(status_of(read_to_close(s)))
                outcomes.append(statuses)
            finally:
                site.close()
        for statuses in outcomes:
            self.assertTrue(set(statuses) <= {"200", "503"}, outcomes)
            self.assertIn("200", statuses, "a limit of 2 served neither connection: %r" % outcomes)

    def test_a_refused_connection_holds_no_place(self):
        """A limit of 1: the second connection is refused and keeps its
        socket open (the engine then reads it away for a while); once the
        first has closed, a third is served, not counted against the
        refused one."""
        site = Site(1)
        try:
            first = site.connect()
            first.sendall(KEEP_ALIVE)
            self.assertEqual(status_of(read_head(first)), "200")
            refused = site.connect()
            refused.sendall(REQUEST)
            self.assertEqual(status_of(read_head(refused)), "503")
            refused_at = time.monotonic()
            first.close()
            statuses = []
            # The refused one is read away for two seconds: every try lies
            # well inside them.
            while time.monotonic() - refused_at < 1.2:
                time.sleep(0.2)
                with site.connect() as third:
                    third.sendall(REQUEST)
                    statuses.append(status_of(read_to_close(third)))
                if statuses[-1] == "200":
                    break
            self.assertEqual(statuses[-1:], ["200"], statuses)
            refused.close()
        finally:
            site.close()

    def test_kept_alive_connections_that_close_while_waiting_idle_give_their_places_back(self):
        """A limit of 3, held by three kept-alive connections that have
        waited idle past the moment they give their room back (their sockets
        then sit in their loop's idle watch). They close: within the second
        before any of them could be displaced, three new connections are
        served, so each close was seen and its place given back."""
        site = Site(3)
        try:
            held = [site.connect() for _ in range(3)]
            for s in held:
                s.sendall(KEEP_ALIVE)
                self.assertEqual(status_of(read_head(s)), "200")
            answered = time.monotonic()
            time.sleep(0.5)
            for s in held:
                s.close()
            statuses, fresh = [], []
            for _ in range(3):
                while True:
                    s = site.connect()
                    s.sendall(KEEP_ALIVE)
                    status = status_of(read_head(s))
                    # A close not yet handled may refuse for a moment; past
                    # the second a 200 would prove nothing more.
                    if status == "200" or time.monotonic() - answered > 0.9:
                        break
                    s.close()
                    time.sleep(0.05)
                fresh.append(s)
                statuses.append(status)
            self.assertEqual(statuses, ["200"] * 3)
            for s in fresh:
                s.close()
        finally:
            site.close()

    def test_the_idle_time_out_closes_kept_alive_connections_waiting_idle(self):
        """Guest's idle time-out of one second closes kept-alive connections
        that wait idle (past the moment they give their room back), one that
        answered a request after such a wait included; its place is free
        again at once."""
        site = Site(2, guest_idle_timeout=1)
        try:
            held = [site.connect() for _ in range(2)]
            for s in held:
                s.sendall(KEEP_ALIVE)
                self.assertEqual(status_of(read_head(s)), "200")
            time.sleep(0.6)
            held[1].sendall(KEEP_ALIVE)
            self.assertEqual(status_of(read_head(held[1])), "200")
            for s in held:
                self.assertTrue(closed_by_engine(s))
            fresh = site.connect()
            fresh.sendall(KEEP_ALIVE)
            self.assertEqual(status_of(read_head(fresh)), "200")
            fresh.close()
            for s in held:
                s.close()
        finally:
            site.close()

    def test_a_limit_of_n_serves_n_at_once(self):
        """With nothing else open, N connections at once are all served, and
        the one after them is refused while they are busy."""
        limit = 4
        site = Site(limit)
        try:
            held = [site.connect() for _ in range(limit)]
            for s in held:
                s.sendall(BIG_REQUEST)
            self.assertEqual([status_of(read_head(s)) for s in held], ["200"] * limit)
            with site.connect() as extra:
                extra.sendall(REQUEST)
                self.assertEqual(status_of(read_to_close(extra)), "503")
            for s in held:
                s.close()
        finally:
            site.close()



class FullServer(unittest.TestCase):
    def test_a_new_connection_takes_the_place_of_the_longest_waiting(self):
        """A limit of 3, held by a connection that sent nothing, one that
        sent half a request head and one kept alive after its answer: each
        new connection is served, and the one that has waited longest is
        closed for it, one per new connection, oldest first."""
        site = Site(3)
        try:
            silent = site.connect()
            time.sleep(0.1)
            partial = site.connect()
            partial.sendall(b"GET /page.html HTTP/1.1\r\nHost: 127.")
            time.sleep(0.1)
            kept = site.connect()
            kept.sendall(KEEP_ALIVE)
            self.assertTrue(read_head(kept).endswith(PAGE))
            time.sleep(DISPLACEABLE)
            waiting = [silent, partial, kept]
            newcomers = []
            while waiting:
                newcomer = site.connect()
                newcomer.sendall(KEEP_ALIVE)
                head = read_head(newcomer)
                self.assertEqual(status_of(head), "200", head[:200])
                newcomers.append(newcomer)
                self.assertTrue(closed_by_engine(waiting[0]), "the longest waiting connection stayed")
                waiting.pop(0).close()
                for s in waiting:
                    self.assertTrue(still_open(s), "a connection that waited less long was closed")
            # The new ones keep the places they took.
            for s in newcomers:
                self.assertTrue(still_open(s))
                s.sendall(KEEP_ALIVE)
                self.assertTrue(read_head(s).endswith(PAGE))
                s.close()
        finally:
            site.close()

    def test_the_503_goes_only_when_none_is_waiting(self):
        """A limit of 2: with both places busy (downloads the clients do not
        read) a new connection gets 503, however long they have been busy,
        and the downloads go on; a connection that has only just arrived is
        not displaced either."""
        site = Site(2)
        try:
            busy = [site.connect() for _ in range(2)]
            for s in busy:
                s.sendall(BIG_REQUEST)
                self.assertEqual(status_of(read_head(s)), "200")
            time.sleep(DISPLACEABLE)
            with site.connect() as extra:
                extra.sendall(REQUEST)
                self.assertEqual(status_of(read_to_close(extra)), "503")
            for s in busy:
                self.assertTrue(s.recv(65536), "a busy connection ended")
            busy.pop().close()
            # The place of the closed download goes to the next connection,
            # which then waits; one right behind it is refused, not served in
            # its place.
            young = None
            for _ in range(20):
                young = site.connect()
                young.sendall(b"GET /page.html HTTP/1.1\r\n")
                time.sleep(0.05)
                if still_open(young):
                    break
                young.close()
            with site.connect() as extra:
                extra.sendall(REQUEST)
                self.assertEqual(status_of(read_to_close(extra)), "503")
            self.assertTrue(still_open(young), "a connection that had only just arrived was displaced")
            young.close()
            busy[0].close()
        finally:
            site.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
