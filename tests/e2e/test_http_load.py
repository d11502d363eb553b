"""Load on the HTTP engine: wrk with 4 threads and 200 connections for five
seconds against the harness (multi-threaded component and worker pool).
Every request must succeed without socket errors, and afterwards no worker
is busy, no connection is left and the harness holds no more descriptors
than before the load."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from http_harness import HARNESS, Harness, Raw
from web_engine import open_descriptors as fd_count

SETTLE_SECONDS = 20


class HttpLoad(unittest.TestCase):
    def setUp(self):
        if not HARNESS or not os.path.exists(HARNESS):
            raise unittest.SkipTest("TELLAR_HTTP_HARNESS not set")
        if not shutil.which("wrk"):
            self.fail("wrk is not installed (scripts/install-deps installs it)")
        self.tmp = tempfile.mkdtemp(prefix="tellar-http-load-")
        with open(os.path.join(self.tmp, "page.html"), "w") as f:
            f.write("<html><body>" + "tellar " * 300 + "</body></html>")
        self.server = Harness(self.tmp)

    def tearDown(self):
        self.server.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def status(self):
        raw = Raw(self.server.port)
        raw.send("GET /__status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        _, body = raw.answer()
        raw.close()
        return dict(item.split("=") for item in body.decode().split())

    def settled(self, baseline_fds):
        """Waits until the load has left no trace; answers what was seen last."""
        deadline = time.monotonic() + SETTLE_SECONDS
        while True:
            fds = fd_count(self.server.proc.pid)
            state = self.status()
            # The status request itself holds one connection and one worker.
            if (int(state["busy"]) <= 1 and int(state["clients"]) <= 1 and fds <= baseline_fds) \
                    or time.monotonic() > deadline:
                return fds, state
            time.sleep(0.2)

    def test_wrk_200_connections(self):
        self.status()
        baseline = fd_count(self.server.proc.pid)
        result = subprocess.run(["wrk", "-t4", "-c200", "-d5s", self.server.url("/page.html")],
                                capture_output=True, text=True, timeout=60)
        out = result.stdout
        self.assertEqual(result.returncode, 0, out + result.stderr)
        self.assertNotIn("Socket errors", out, out)
        self.assertNotIn("Non-2xx", out, out)
        requests = int(re.search(r"(\d+) requests in", out).group(1))
        self.assertGreater(requests, 1000, out)
        fds, state = self.settled(baseline)
        self.assertLessEqual(fds, baseline, state)
        self.assertLessEqual(int(state["busy"]), 1, state)
        self.assertLessEqual(int(state["clients"]), 1, state)
        # Idle workers are kept by the pool's cap; never more than it allows.
        self.assertLessEqual(int(state["pool"]), 200, state)
        print(out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
