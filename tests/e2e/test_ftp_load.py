"""Load on the real engine's FTP server: 200 sessions at once log in, list,
download a file and quit. Every session must succeed with the right bytes,
and afterwards the engine holds no more descriptors or threads than before
the load."""

import ftplib
import hashlib
import io
import os
import random
import shutil
import tempfile
import threading
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

from ftp_engine import EngineHome, fd_count, thread_count

ENGINE = os.environ.get("TELLAR_ENGINE", "")
SESSIONS = 200
TIMEOUT = 60
SETTLE_SECONDS = 60


class FtpLoad(unittest.TestCase):
    def setUp(self):
        self.assertTrue(ENGINE and os.path.exists(ENGINE), "TELLAR_ENGINE must name the engine")
        self.server = None

    def tearDown(self):
        if self.server:
            self.server.cleanup()
            shutil.rmtree(self.tmp, ignore_errors=True)

    def make_server(self):
        self.tmp = tempfile.mkdtemp(prefix="tellar-ftp-load-")
        files = self.tmp + "/files/"
        os.makedirs(files + "sub")
        rng = random.Random(7)
        self.payload = bytes(rng.getrandbits(8) for _ in range(384 * 1024))
        with open(files + "data.bin", "wb") as f:
            f.write(self.payload)
        for n in range(5):
            with open(files + "small%d.txt" % n, "w") as f:
                f.write("line %d\n" % n)
        self.server = EngineHome(ENGINE, {
            "load": {"password": "l0ad", "home": files, "folders": [("g-lc---i", files)]},
        }, home=self.tmp)
        self.server.start()

    def session(self, start, index, together=None):
        """One session; with together (a barrier), every session is logged in
        before any goes on. Answers None, or what went wrong."""
        start.wait(TIMEOUT)
        ftp = ftplib.FTP()
        logged_in = False
        try:
            ftp.connect("127.0.0.1", self.server.ftp_port, timeout=TIMEOUT)
            reply = ftp.login("load", "l0ad")
            if not reply.startswith("230"):
                return "session %d: login answered %r" % (index, reply)
            logged_in = True
            if together:
                together.wait(TIMEOUT)
            lines = []
            ftp.retrlines("LIST", lines.append)
            names = " ".join(lines)
            if "data.bin" not in names or "small4.txt" not in names:
                return "session %d: listing lacks files: %r" % (index, lines)
            got = io.BytesIO()
            ftp.retrbinary("RETR data.bin", got.write, blocksize=65536)
            if hashlib.sha256(got.getvalue()).digest() != hashlib.sha256(self.payload).digest():
                return "session %d: downloaded %d bytes that differ" % (index, len(got.getvalue()))
            reply = ftp.quit()
            if not reply.startswith("221"):
                return "session %d: QUIT answered %r" % (index, reply)
            return None
        except Exception as e:  # every failure is reported with its session
            return "session %d: %s: %s" % (index, type(e).__name__, e)
        finally:
            if together and not logged_in:
                together.abort()  # the others stop waiting for this one
            ftp.close()

    def settled(self, pid, fds, threads):
        """Waits until the engine is back at (or below) the counts."""
        deadline = time.monotonic() + SETTLE_SECONDS
        while True:
            now_fds, now_threads = fd_count(pid), thread_count(pid)
            if now_fds <= fds and now_threads <= threads:
                return now_fds, now_threads
            if time.monotonic() > deadline:
                return now_fds, now_threads
            time.sleep(0.2)

    def test_two_hundred_sessions_at_once_leave_nothing_behind(self):
        self.make_server()
        pid = self.server.pid
        # One session first, so that whatever the engine sets up once is
        # there before the counts are taken.
        self.assertIsNone(self.session(_set_event(), -1))
        time.sleep(1)
        base_fds, base_threads = fd_count(pid), thread_count(pid)

        start = threading.Event()
        peak = []
        together = threading.Barrier(SESSIONS, action=lambda: peak.append(fd_count(pid)), timeout=TIMEOUT)
        with ThreadPoolExecutor(max_workers=SESSIONS) as pool:
            futures = [pool.submit(self.session, start, i, together) for i in range(SESSIONS)]
            time.sleep(0.5)  # every worker waits at the start line
            start.set()
            failures = [f.result(timeout=3 * TIMEOUT) for f in futures]
        failures = [f for f in failures if f]
        self.assertEqual(failures, [], "%d of %d sessions failed" % (len(failures), SESSIONS))
        # All sessions were open at once: a descriptor for each.
        self.assertGreaterEqual(peak[0], base_fds + SESSIONS)
        self.assertTrue(self.server.alive(), "the engine ended under load")

        fds, threads = self.settled(pid, base_fds, base_threads)
        self.assertLessEqual(fds, base_fds, "descriptors left after the load: %s" % _fd_targets(pid))
        self.assertLessEqual(threads, base_threads, "threads left after the load")

        # And it still serves.
        self.assertIsNone(self.session(_set_event(), -2))
        self.assertEqual(self.server.stop(), 0)


def _set_event():
    e = threading.Event()
    e.set()
    return e


def _fd_targets(pid):
    out = []
    for fd in sorted(os.listdir("/proc/%d/fd" % pid), key=int):
        try:
            out.append("%s->%s" % (fd, os.readlink("/proc/%d/fd/%s" % (pid, fd))))
        except OSError:
            pass
    return ", ".join(out)


if __name__ == "__main__":
    unittest.main()
