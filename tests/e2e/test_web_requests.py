"""The web request engine against real clients: virtual domains by Host,
Basic and Digest logins against a domain's accounts, Guest rights after a
wrong password, path traversal in its encoded and linked forms, keep-alive
with pipelining and the idle time-out, the request-line limit and a client
refused by an address rule. Runs the web connection class in the request
harness (tests/harness/WebHarness.cpp) on a loopback port."""

import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

HARNESS = os.environ.get("TELLAR_WEB_HARNESS", "")
TIMEOUT = 10


def start_harness(config_text, folder):
    """Starts the harness on the configuration; answers the process and its port."""
    config = os.path.join(folder, "harness-%d.conf" % time.monotonic_ns())
    with open(config, "w") as f:
        f.write(config_text)
    proc = subprocess.Popen([HARNESS, "--config", config, "--lifetime", "120"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    if not line.startswith("PORT "):
        proc.kill()
        raise RuntimeError("harness did not start: " + line + proc.stderr.read())
    return proc, int(line.split()[1])


def stop_harness(proc):
    proc.stdin.close()
    try:
        proc.wait(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def raw_exchange(port, data, expect_close=True):
    """Sends the bytes and reads until the server closes (or TIMEOUT)."""
    with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as s:
        s.sendall(data)
        chunks = []
        while True:
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                if expect_close:
                    raise
                break
            if not chunk:
                break
            chunks.append(chunk)
        return b"".join(chunks)


def curl(port, path, *extra, host=None):
    args = ["curl", "-s", "-o", "-", "-w", "\n%{http_code}", "--max-time", str(TIMEOUT), "--path-as-is"]
    if host:
        args += ["-H", "Host: " + host]
    args += list(extra)
    args.append("http://127.0.0.1:%d%s" % (port, path))
    out = subprocess.run(args, capture_output=True, timeout=TIMEOUT + 5).stdout
    body, _, code = out.rpartition(b"\n")
    return int(code or b"0"), body


class WebRequestTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not HARNESS or not os.path.exists(HARNESS):
            raise unittest.SkipTest("TELLAR_WEB_HARNESS not set")
        cls.tmp = tempfile.mkdtemp(prefix="tellar-web-e2e-")
        t = cls.tmp
        for d in ["default", "shop", "shop/priv", "shop/open", "pics", "outside", "shop/open/sub"]:
            os.makedirs(os.path.join(t, d), exist_ok=True)

        def write(rel, text):
            with open(os.path.join(t, rel), "w") as f:
                f.write(text)

        write("default/index.txt", "default site\n")
        write("shop/open/>note.txt", "a note\n")
        write("shop/a.txt", "shop file\n")
        write("shop/priv/secret.txt", "private\n")
        write("shop/open/free.txt", "free\n")
        write("shop/open/members.txt", "members\n")
        write("pics/p.txt", "picture\n")
        write("outside/leak.txt", "LEAKED\n")
        write("shop-404.html", "<p>shop has no such page</p>")
        os.symlink(os.path.join(t, "outside"), os.path.join(t, "shop/out-link"))
        os.symlink(os.path.join(t, "outside/leak.txt"), os.path.join(t, "shop/leak-link.txt"))
        cls.w3c = os.path.join(t, "shop-w3c.log")
        config = f"""
domain Default
folder {t}/default/
rights {t}/default/ Guest --d---l
domain shop.test
folder {t}/shop/
folder {t}/shop/priv/ protected
folder {t}/shop/open/
folder {t}/pics/
user alice wonder
user bob builder
rights {t}/shop/ Guest --d---l
rights {t}/shop/priv/ alice --d---l
names {t}/shop/priv/ alice
rights {t}/shop/open/ Guest -------
rights {t}/shop/open/ bob --d---l
rights {t}/pics/ Guest --d---l
error404 {t}/shop-404.html
log w3c {cls.w3c}
idle Guest 1
"""
        cls.proc, cls.port = start_harness(config, t)

    @classmethod
    def tearDownClass(cls):
        if hasattr(cls, "proc"):
            stop_harness(cls.proc)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_host_picks_domain_with_its_own_404_and_log_line(self):
        code, body = curl(self.port, "/missing.html", host="shop.test:8080")
        self.assertEqual(code, 404)
        self.assertIn(b"shop has no such page", body)
        code, body = curl(self.port, "/missing.html", host="other.test")
        self.assertEqual(code, 404)
        self.assertIn(b"404 Not Found", body)
        code, body = curl(self.port, "/index.txt")
        self.assertEqual((code, body), (200, b"default site\n"))
        # Userinfo in Host is ignored: the host after "@" picks the domain.
        code, body = curl(self.port, "/a.txt", host="mallory:pw@shop.test")
        self.assertEqual((code, body), (200, b"shop file\n"))
        deadline = time.monotonic() + TIMEOUT
        lines = []
        while time.monotonic() < deadline:
            if os.path.exists(self.w3c):
                with open(self.w3c) as f:
                    lines = [l for l in f.read().splitlines() if "/missing.html" in l]
                if lines:
                    break
            time.sleep(0.05)
        self.assertTrue(lines, "no W3C line for the shop request")
        self.assertIn(" shop.test ", lines[0])
        self.assertIn(" 404 ", lines[0])
        with open(self.w3c) as f:
            self.assertNotIn("mallory", f.read())

    def test_basic_and_digest_logins(self):
        code, _ = curl(self.port, "/priv/secret.txt", host="shop.test")
        self.assertEqual(code, 401)
        code, body = curl(self.port, "/priv/secret.txt", "-u", "alice:wonder", host="shop.test")
        self.assertEqual((code, body), (200, b"private\n"))
        code, body = curl(self.port, "/priv/secret.txt", "--digest", "-u", "alice:wonder", host="shop.test")
        self.assertEqual((code, body), (200, b"private\n"))
        code, _ = curl(self.port, "/priv/secret.txt", "--digest", "-u", "alice:wrong", host="shop.test")
        self.assertEqual(code, 401)
        code, _ = curl(self.port, "/priv/secret.txt", "-u", "alice:wrong", host="shop.test")
        self.assertEqual(code, 401)

    def test_wrong_password_gets_guest_rights_only(self):
        code, body = curl(self.port, "/open/members.txt", "-u", "bob:builder", host="shop.test")
        self.assertEqual((code, body), (200, b"members\n"))
        # Guest has no right on the open folder: a wrong password is Guest,
        # refused there (an open folder asks for no login).
        code, _ = curl(self.port, "/open/members.txt", "-u", "bob:nope", host="shop.test")
        self.assertEqual(code, 403)
        # A wrong password where Guest may read: Guest's rights serve it.
        code, body = curl(self.port, "/a.txt", "-u", "bob:nope", host="shop.test")
        self.assertEqual((code, body), (200, b"shop file\n"))

    def test_traversal_never_leaves_the_domain(self):
        attempts = ["/../outside/leak.txt", "/%2e%2e/outside/leak.txt", "/..%2foutside%2fleak.txt",
                    "/..%5coutside%5cleak.txt", "/open/%2e%2e/%2e%2e/outside/leak.txt", "/out-link/leak.txt",
                    "/leak-link.txt", "/open/%3epics/p.txt", "/open/>pics/../../outside/leak.txt",
                    "/a.txt%00.html", "/%2e%2e%2f%2e%2e%2foutside/leak.txt", "/open/..%2f..%2foutside/leak.txt"]
        for path in attempts:
            with self.subTest(path=path):
                code, body = curl(self.port, path, host="shop.test")
                self.assertNotIn(b"LEAKED", body)
                self.assertIn(code, (400, 403, 404))
        # The same bytes on a raw socket (no client-side normalising).
        for path in [b"/../outside/leak.txt", b"/..\\outside\\leak.txt", b"/open/../../outside/leak.txt"]:
            with self.subTest(raw=path):
                answer = raw_exchange(self.port, b"GET " + path + b" HTTP/1.1\r\nHost: shop.test\r\n\r\n")
                self.assertNotIn(b"LEAKED", answer)
                self.assertRegex(answer.split(b"\r\n")[0], rb"HTTP/1.1 (400|403|404)")
        # A virtual folder as the first segment is served; named alone it
        # redirects to its folder URL.
        code, body = curl(self.port, "/%3Epics/p.txt", host="shop.test")
        self.assertEqual((code, body), (200, b"picture\n"))
        answer = raw_exchange(self.port, b"GET />pics HTTP/1.1\r\nHost: shop.test\r\nConnection: close\r\n\r\n")
        self.assertRegex(answer, rb"^HTTP/1.1 302 [^\r]*\r\n(.*\r\n)*Location: />pics/\r\n")
        # Further on, ">" is part of a file name like any other.
        for path in ("/open/%3Enote.txt", "/open/>note.txt"):
            with self.subTest(path=path):
                code, body = curl(self.port, path, "-u", "bob:builder", host="shop.test")
                self.assertEqual((code, body), (200, b"a note\n"))
        # The 404 page shows the path escaped.
        code, body = curl(self.port, "/%3Cscript%3E.html", host="other.test")
        self.assertEqual(code, 404)
        self.assertNotIn(b"<script>", body)
        self.assertIn(b"%3Cscript%3E.html", body)

    def test_pipelined_requests_in_order_then_idle_close(self):
        requests = b"".join(b"GET /" + n + b" HTTP/1.1\r\nHost: shop.test\r\nConnection: keep-alive\r\n\r\n"
                            for n in [b"a.txt", b"missing", b"open/free.txt", b"a.txt"])
        start = time.monotonic()
        answer = raw_exchange(self.port, requests, expect_close=True)
        elapsed = time.monotonic() - start
        statuses = re.findall(rb"HTTP/1\.1 (\d{3}) ", answer)
        self.assertEqual(statuses, [b"200", b"404", b"403", b"200"])
        self.assertLess(answer.find(b"shop file"), answer.find(b"shop has no such page"))
        # The connection stayed open after the answers and the idle time-out
        # (1 s for Guest) closed it.
        self.assertGreaterEqual(elapsed, 1.0)
        self.assertLess(elapsed, TIMEOUT)

    def test_close_without_keep_alive_and_long_request_line(self):
        answer = raw_exchange(self.port, b"GET /a.txt HTTP/1.0\r\nHost: shop.test\r\n\r\n")
        self.assertIn(b"Connection: close", answer)
        self.assertEqual(len(re.findall(rb"HTTP/1\.[01] 200 ", answer)), 1)
        long_line = b"GET /" + b"a" * 9000 + b" HTTP/1.1\r\nHost: shop.test\r\n\r\n"
        answer = raw_exchange(self.port, long_line)
        self.assertTrue(answer.startswith(b"HTTP/1.1 414"), answer[:80])

    def test_challenges_head_answers_and_absolute_targets(self):
        answer = raw_exchange(self.port, b"GET /priv/secret.txt HTTP/1.0\r\nHost: shop.test\r\n\r\n")
        head = answer.split(b"\r\n\r\n")[0]
        self.assertTrue(head.startswith(b"HTTP/1.0 401"), head)
        self.assertEqual(re.findall(rb"WWW-Authenticate: (\w+)", head), [b"Basic"])
        answer = raw_exchange(self.port, b"GET /priv/secret.txt HTTP/1.1\r\nHost: shop.test\r\nConnection: close\r\n\r\n")
        head = answer.split(b"\r\n\r\n")[0]
        self.assertEqual(re.findall(rb"WWW-Authenticate: (\w+)", head), [b"Digest", b"Basic"])
        # A HEAD gets the GET's header, which tells the page's length, and no page.
        got = raw_exchange(self.port, b"GET /nothing.html HTTP/1.1\r\nHost: other.test\r\nConnection: close\r\n\r\n")
        answer = raw_exchange(self.port, b"HEAD /nothing.html HTTP/1.1\r\nHost: other.test\r\nConnection: close\r\n\r\n")
        self.assertTrue(answer.startswith(b"HTTP/1.1 404"), answer[:80])
        length = re.search(rb"Content-Length: (\d+)\r\n", got).group(1)
        self.assertIn(b"Content-Length: " + length + b"\r\n", answer)
        self.assertGreater(int(length), 0)
        self.assertTrue(answer.endswith(b"\r\n\r\n"))
        # An absolute target: its host, not the Host header, picks the domain.
        answer = raw_exchange(self.port, b"GET http://shop.test/a.txt HTTP/1.1\r\nHost: other.test\r\nConnection: close\r\n\r\n")
        self.assertTrue(answer.startswith(b"HTTP/1.1 200"), answer[:80])
        self.assertTrue(answer.endswith(b"\r\n\r\nshop file\n"), answer[-80:])
        answer = raw_exchange(self.port, b"GET http://other.test/index.txt HTTP/1.1\r\nHost: shop.test\r\nConnection: close\r\n\r\n")
        self.assertTrue(answer.endswith(b"\r\n\r\ndefault site\n"), answer[-80:])
        # The built-in pages are at least 1025 bytes long.
        answer = raw_exchange(self.port, b"GET /a%20b.html HTTP/1.1\r\nHost: other.test\r\nConnection: close\r\n\r\n")
        body = answer.split(b"\r\n\r\n", 1)[1]
        self.assertEqual(len(body), 1025)
        self.assertIn(b'"/a%20b.html"', body)

    def test_unknown_method_gets_501_and_close(self):
        answer = raw_exchange(self.port, b"BREW /a.txt HTTP/1.1\r\nHost: shop.test\r\nConnection: keep-alive\r\n\r\n")
        self.assertTrue(answer.startswith(b"HTTP/1.1 501"), answer[:80])
        self.assertIn(b"Connection: close", answer)


class RefusedClientTest(unittest.TestCase):
    def test_refused_address_gets_403_and_close(self):
        if not HARNESS or not os.path.exists(HARNESS):
            raise unittest.SkipTest("TELLAR_WEB_HARNESS not set")
        tmp = tempfile.mkdtemp(prefix="tellar-web-e2e-refused-")
        self.addCleanup(shutil.rmtree, tmp, True)
        os.makedirs(os.path.join(tmp, "site"))
        with open(os.path.join(tmp, "site", "a.txt"), "w") as f:
            f.write("never\n")
        with open(os.path.join(tmp, "denied.html"), "w") as f:
            f.write("<p>you are not welcome</p>")
        proc, port = start_harness(f"""
domain Default
folder {tmp}/site/
rights {tmp}/site/ Guest --d---l
error403 {tmp}/denied.html
deny-ip 127.0.0.1
""", tmp)
        try:
            answer = raw_exchange(port, b"GET /a.txt HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\n"
                                  b"GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n")
            self.assertTrue(answer.startswith(b"HTTP/1.1 403"), answer[:80])
            self.assertIn(b"Connection: close", answer)
            self.assertIn(b"you are not welcome", answer)
            self.assertNotIn(b"never", answer)
            self.assertEqual(answer.count(b"HTTP/1.1 "), 1)
        finally:
            stop_harness(proc)


if __name__ == "__main__":
    unittest.main(verbosity=2)
