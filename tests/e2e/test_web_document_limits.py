"""What the GET handler decides before a document is sent, against real
clients: a protected folder asks for a login and serves it, an account at
its request limit gets 503, a download limit paces the answer, the
upload/download ratio sends the client back to the folder, folders without
their "/" are redirected, default pages are chosen in list order, and a
named user without rights of its own is served with Guest's. Runs the web
connection class and the listener's document handlers in the request
harness (tests/harness/WebHarness.cpp)."""

import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

from test_web_requests import HARNESS, TIMEOUT, curl, raw_exchange, start_harness, stop_harness


class DocumentLimits(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not HARNESS or not os.path.exists(HARNESS):
            raise unittest.SkipTest("TELLAR_WEB_HARNESS not set")
        cls.tmp = tempfile.mkdtemp(prefix="tellar-web-limits-")
        t = cls.tmp
        for d in ["site", "site/vault", "site/docs", "site/store", "slow", "site/bare"]:
            os.makedirs(os.path.join(t, d), exist_ok=True)

        def write(rel, data):
            with open(os.path.join(t, rel), "wb") as f:
                f.write(data)

        write("site/vault/gold.txt", b"gold\n")
        write("site/docs/default.htm", b"the default page\n")
        write("site/store/small.bin", b"s" * 499)
        write("site/store/large.bin", b"l" * 500)
        write("site/bare/x.txt", b"x\n")
        cls.megabyte = os.urandom(1024 * 1024)
        write("slow/mega.bin", cls.megabyte)
        config = f"""
domain Default
folder {t}/site/
folder {t}/site/vault/ protected
folder {t}/slow/
folder {t}/site/bare/
folder {t}/site/store/
user carol secret
user dave trader
user erin pass
rights {t}/site/ Guest --d--il
rights {t}/site/vault/ carol --d---l
names {t}/site/vault/ carol
rights {t}/site/store/ dave --d---l
rights {t}/slow/ Guest --d---l
rights {t}/site/bare/ Guest ------l
pages index.html,default.htm
rate Guest 262144
limit Guest 1
ratio dave 2 1000 0
"""
        cls.proc, cls.port = start_harness(config, t)

    @classmethod
    def tearDownClass(cls):
        if hasattr(cls, "proc"):
            stop_harness(cls.proc)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_a_protected_folder_asks_for_a_login_and_then_serves(self):
        code, _ = curl(self.port, "/vault/gold.txt")
        self.assertEqual(code, 401)
        code, body = curl(self.port, "/vault/gold.txt", "-u", "carol:secret")
        self.assertEqual((code, body), (200, b"gold\n"))
        code, _ = curl(self.port, "/vault/gold.txt", "-u", "erin:pass")
        self.assertEqual(code, 401)

    def test_download_limit_paces_and_the_request_limit_refuses_a_second_request(self):
        result = {}

        def slow_download():
            start = time.monotonic()
            code, body = curl(self.port, "/%3Eslow/mega.bin")
            result["elapsed"] = time.monotonic() - start
            result["answer"] = (code, body)

        worker = threading.Thread(target=slow_download)
        worker.start()
        try:
            # While Guest's one request runs, a second one is refused.
            refused = None
            deadline = time.monotonic() + TIMEOUT
            while refused is None and time.monotonic() < deadline and worker.is_alive():
                answer = raw_exchange(self.port, b"GET /docs/ HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
                if answer.startswith(b"HTTP/1.1 503"):
                    refused = answer
                time.sleep(0.05)
            self.assertIsNotNone(refused, "no 503 while the first request ran")
            self.assertIn(b"Connection: close", refused)
            self.assertIn(b"503 Not Allowed Now", refused)
        finally:
            worker.join(TIMEOUT + 10)
        self.assertEqual(result["answer"], (200, self.megabyte))
        # 1 MiB at 256 KiB/s takes four seconds; the pacing may start a
        # little fast but never lets the whole file through much sooner.
        self.assertGreaterEqual(result["elapsed"], 3.5)
        self.assertLess(result["elapsed"], TIMEOUT)

    def test_the_ratio_sends_the_client_back_to_the_folder(self):
        code, body = curl(self.port, "/store/small.bin", "-u", "dave:trader")
        self.assertEqual((code, body), (200, b"s" * 499))
        answer = raw_exchange(self.port, b"GET /store/large.bin HTTP/1.1\r\nHost: a\r\nConnection: close\r\n"
                              b"Authorization: Basic ZGF2ZTp0cmFkZXI=\r\n\r\n")
        self.assertTrue(answer.startswith(b"HTTP/1.1 302"), answer[:80])
        self.assertIn(b"\r\nLocation: /store/\r\n", answer)

    def test_folders_redirect_and_default_pages_are_chosen(self):
        answer = raw_exchange(self.port, b"GET /docs HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
        self.assertTrue(answer.startswith(b"HTTP/1.1 302"), answer[:80])
        self.assertIn(b"\r\nLocation: /docs/\r\n", answer)
        # A HEAD is redirected as the GET is.
        answer = raw_exchange(self.port, b"HEAD /docs HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
        self.assertTrue(answer.startswith(b"HTTP/1.1 302"), answer[:80])
        self.assertIn(b"\r\nLocation: /docs/\r\n", answer)
        code, body = curl(self.port, "/docs/")
        self.assertEqual((code, body), (200, b"the default page\n"))
        # Without the download right the folder is listed, default page or not.
        code, body = curl(self.port, "/bare/")
        self.assertEqual(code, 200)
        self.assertIn(b"x.txt", body)
        code, _ = curl(self.port, "/bare/x.txt")
        self.assertEqual(code, 403)

    def test_a_named_user_without_rights_is_served_as_guest(self):
        code, body = curl(self.port, "/docs/default.htm", "-u", "erin:pass")
        self.assertEqual((code, body), (200, b"the default page\n"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
