"""The FTP server runtime through the real engine: a first run serves the
anonymous account from <home>/PLRoot/, named users log in to their home
folders and aliases, FEAT, CHPWD and the login rules answer as the server
says, address rules refuse with 521, idle sessions are closed at a tick, the
session loops sleep while nothing is due, and the settings written on stop
hold every key."""

import ftplib
import os
import shutil
import socket
import tempfile
import time
import unittest

from ftp_engine import EngineHome, make_certificate, read_ini, run_lftp, unverified_tls_context

ENGINE = os.environ.get("TELLAR_ENGINE", "")
TIMEOUT = 20


def recv_until_closed(sock, limit=TIMEOUT):
    sock.settimeout(limit)
    data = b""
    while True:
        try:
            chunk = sock.recv(4096)
        except (ConnectionResetError, socket.timeout):
            break
        if not chunk:
            break
        data += chunk
    return data


def ftp_thread_wakes(pid):
    """Voluntary context switches (each sleep that ended) of the FTP server's
    own thread and its session loops, by thread id."""
    wakes = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                name = f.read().strip()
            if not name.startswith("FTP ") or name == "FTP listings":
                continue
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        wakes[tid] = int(line.split()[1])
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return wakes


class FtpRuntime(unittest.TestCase):
    def setUp(self):
        self.assertTrue(ENGINE and os.path.exists(ENGINE), "TELLAR_ENGINE must name the engine")
        self.tmp = tempfile.TemporaryDirectory(prefix="tellar-ftp-e2e-")
        self.home = self.tmp.name + "/"
        self.server = None

    def tearDown(self):
        self.stop()
        self.tmp.cleanup()

    # ---- engine ----------------------------------------------------------

    def prepare(self, extra_server_data=(), users=None, first_run=True):
        server_data = [("LogMode", "1"), ("ScreenLoggingEnabled", "1")]
        if not first_run:
            server_data += [("ServerFirstRun", "0"), ("StartServerOnNextRun", "1")]
        server_data += list(extra_server_data)
        self.server = EngineHome(ENGINE, users, server_data, home=self.home, bare=True)
        self.ftp_port = self.server.ftp_port

    def start(self):
        try:
            self.server.start()
        except RuntimeError as e:
            self.fail(str(e))

    def stop(self):
        if self.server:
            running = self.server.alive()
            if self.server.stop() is None and running:
                self.fail("the engine did not stop on SIGTERM")

    def connect(self):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.ftp_port)
        return ftp

    # ---- tests -----------------------------------------------------------

    def test_first_run_serves_anonymous_from_plroot(self):
        self.prepare([("AfterLoginMessage", '"Welcome here","Be nice"'), ("Banner", "Test banner")])
        os.makedirs(self.home + "PLRoot", exist_ok=True)
        with open(self.home + "PLRoot/hello.txt", "w") as f:
            f.write("hello")
        self.start()
        ftp = self.connect()
        self.assertEqual(ftp.getwelcome(), "220 Test banner")
        reply = ftp.login("anonymous", "guest@example.org")
        self.assertIn("230-Welcome here\n230-Be nice\n", reply)
        self.assertTrue(reply.endswith("230 User anonymous has successfully logged in."), reply)
        self.assertEqual(ftp.pwd(), "/")
        self.assertIn("hello.txt", ftp.nlst())
        feat = ftp.sendcmd("FEAT")
        lines = feat.split("\n")
        self.assertEqual(lines[0], "211-Extensions supported:")
        self.assertEqual(lines[-1], "211 END")
        self.assertIn(" CHPWD", lines)
        self.assertIn(" UTF8", lines)
        self.assertIn(" MFMT", lines)
        # A LAN client may not use MODE Z by default, and this server has no TLS.
        self.assertNotIn(" MODE Z", lines)
        self.assertNotIn(" AUTH TLS", lines)
        self.assertTrue(all(line.startswith("211") or (line.startswith(" ") and line[1] != " ") for line in lines),
                        lines)
        self.assertEqual(len(lines), 12)
        with self.assertRaises(ftplib.error_perm) as refused:
            ftp.sendcmd("CHPWD newsecret")
        self.assertEqual(str(refused.exception), "501 Anonymous user password cannot be changed.")
        self.assertEqual(ftp.sendcmd("OPTS UTF8 ON"), "200 Always in UTF8 mode.")
        with self.assertRaises(ftplib.error_perm) as opts:
            ftp.sendcmd("OPTS MLST size;")
        self.assertEqual(str(opts.exception), "501 Not implemented.")
        with self.assertRaises(ftplib.error_perm) as invalid:
            ftp.sendcmd("DELE a?b")
        self.assertEqual(str(invalid.exception), "501 Invalid Parameter")
        ftp.quit()

        # lftp logs in anonymously too and reads the file.
        if shutil.which("lftp"):
            run = run_lftp(self.ftp_port, "anonymous,guest@example.org", "cat hello.txt", timeout=TIMEOUT)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(run.stdout, b"hello")

        # MD5 and CHPWD need a login.
        ftp = self.connect()
        for command in ("MD5 hello.txt", "CHPWD x"):
            with self.assertRaises(ftplib.error_perm) as early:
                ftp.sendcmd(command)
            self.assertEqual(str(early.exception), "530 Please login with USER and PASS.")
        ftp.close()

        self.stop()
        ini = read_ini(self.home + "PelliforServer.ini")
        data = ini["ServerData"]
        expected = {
            "Port": str(self.ftp_port), "MaximumNumberOfConnections65": "512", "Banner": "Test banner",
            "GoodByeMessage": "Good Bye!", "ManualPASVPortsEnabled": "0", "PASVIP": "127.0.0.1",
            "PASVWANIP": "1", "PASVPortsRangeBegin": "10000", "PASVPortsRangeEnd": "21024",
            "IndexWithMD5": "0", "FXPDisabled": "1", "AntiHammeringEnabled": "1", "ModeZEnabled": "1",
            "ModeZDisabledForLAN": "1", "UserSetServerIP": "127.0.0.1", "StartServerOnNextRun": "1",
            "LogMode": "1", "ScreenLoggingEnabled": "1", "FileLoggingEnabled": "0",
            "LogFileRotationDay": "0", "LogFileRotationHour": "0", "LogCounter": "",
            "LogFilePath": self.home + "logs/FTP-Default.log",
            "LogFilePathELFF": self.home + "logs/FTP-DefaultELFF.log",
        }
        for key, value in expected.items():
            self.assertEqual(data.get(key), value, key)
        self.assertIn("AfterLoginMessage", data)
        for n in range(22):
            self.assertEqual(data.get("LogField %d" % n), "1" if n in (1, 2, 9, 10, 12) else "0", n)
        enc = ini["EncryptionSettings"]
        for key in ("CertFile", "PrivateKey", "PassPhrase"):
            self.assertEqual(enc.get(key), "", key)
        self.assertEqual(enc.get("SSLEnabled"), "0")

    def test_named_user_folders_aliases_and_password_change(self):
        bob_home = self.home + "bob/"
        music = self.home + "music/"
        os.makedirs(bob_home + "sub", exist_ok=True)
        os.makedirs(music + "rock", exist_ok=True)
        self.prepare(first_run=False, users={
            "bob": {"password": "secret", "home": bob_home,
                    "folders": [("gplcmdri", bob_home), ("g-lc---i", music)],
                    "keys": [("Change Password Enabled", "1")]},
        })
        self.start()
        ftp = self.connect()
        reply = ftp.login("bob", "secret")
        self.assertEqual(reply, "230 User bob has successfully logged in.")
        self.assertEqual(ftp.pwd(), "/")
        self.assertIn("250", ftp.cwd(">music"))
        self.assertEqual(ftp.pwd(), "/>music/")
        ftp.cwd("rock")
        self.assertEqual(ftp.pwd(), "/>music/rock/")
        ftp.sendcmd("CDUP")
        ftp.sendcmd("CDUP")
        self.assertEqual(ftp.pwd(), "/")
        ftp.cwd("sub")
        self.assertEqual(ftp.pwd(), "/sub/")
        ftp.cwd("../../..")
        self.assertEqual(ftp.pwd(), "/")
        with self.assertRaises(ftplib.error_perm):
            ftp.cwd("nosuch")
        self.assertEqual(ftp.pwd(), "/")
        self.assertEqual(ftp.sendcmd("CHPWD newsecret"), "252 Password successfully changed.")
        ftp.quit()

        # A wrong password: the anti-hammering line at once, the 530 at a tick.
        ftp = self.connect()
        started = time.monotonic()
        with self.assertRaises(ftplib.error_perm) as wrong:
            ftp.login("bob", "secret")
        self.assertTrue(str(wrong.exception).startswith("530-Anti-hammering pause..."), str(wrong.exception))
        self.assertTrue(str(wrong.exception).endswith("530 Login incorrect."), str(wrong.exception))
        self.assertGreaterEqual(time.monotonic() - started, 1.5)
        ftp.close()

        # The new password survives a restart.
        self.stop()
        self.start()
        ftp = self.connect()
        self.assertEqual(ftp.login("bob", "newsecret"), "230 User bob has successfully logged in.")
        ftp.quit()

    def test_tls_server_with_its_certificate(self):
        certificate = make_certificate(self.home)
        if certificate is None:
            self.skipTest("openssl is not installed")
        cert, key, made = certificate
        self.assertEqual(made.returncode, 0, made.stderr)
        self.prepare()
        with open(self.home + "PelliforServer.ini", "ab") as f:
            f.write(b"[EncryptionSettings]\r\nSSLEnabled=1\r\nCertFile=" + cert.encode() +
                    b"\r\nPrivateKey=" + key.encode() + b"\r\n")
        os.makedirs(self.home + "PLRoot", exist_ok=True)
        with open(self.home + "PLRoot/secret.txt", "w") as f:
            f.write("s")
        self.start()
        ftp = ftplib.FTP_TLS(context=unverified_tls_context())
        ftp.connect("127.0.0.1", self.ftp_port, timeout=TIMEOUT)
        ftp.auth()
        self.assertIn(ftp.sock.version(), ("TLSv1.2", "TLSv1.3"))
        self.assertTrue(ftp.login("anonymous", "x@y").startswith("230"))
        ftp.prot_p()
        self.assertIn("secret.txt", ftp.nlst())
        ftp.quit()

    def test_refused_address_gets_521_and_the_close(self):
        self.prepare([("IPListMode", "1"), ("IPListCount", "1"), ("IPListData0", "127.0.0.1")])
        self.start()
        with socket.create_connection(("127.0.0.1", self.ftp_port), timeout=TIMEOUT) as s:
            data = recv_until_closed(s)
        self.assertEqual(data, b"521 Connection not allowed from this IP/domain/country.\r\n")

    def test_idle_session_is_closed_at_a_tick(self):
        bob_home = self.home + "bob/"
        os.makedirs(bob_home, exist_ok=True)
        self.prepare(first_run=False, users={
            "bob": {"password": "pw", "home": bob_home, "folders": [("gplcmdri", bob_home)],
                    "keys": [("Idle Timeout", "1")]},
        })
        self.start()
        ftp = self.connect()
        ftp.login("bob", "pw")
        started = time.monotonic()
        closed = b"x"
        ftp.sock.settimeout(TIMEOUT)
        try:
            closed = ftp.sock.recv(100)
        except ConnectionResetError:
            closed = b""
        self.assertEqual(closed, b"")
        self.assertLess(time.monotonic() - started, TIMEOUT)
        ftp.close()

    def test_session_loops_sleep_while_nothing_is_due(self):
        # An FTP thread that has nothing due sleeps through a window that
        # holds at most two housekeeping ticks (every 3 s): a loop that woke
        # for a 100 ms timer would count about 35 wakes.
        window, most = 3.5, 6
        bob_home = self.home + "bob/"
        os.makedirs(bob_home, exist_ok=True)
        with open(bob_home + "paced.bin", "wb") as f:
            f.write(os.urandom(150000))
        self.prepare([("SessionLoops", "3"), ("AntiHammeringEnabled", "0")], first_run=False, users={
            "bob": {"password": "pw", "home": bob_home, "folders": [("gplcmdri", bob_home)],
                    "keys": [("Max Download Rate", "262144")]},
        })
        self.start()
        held = []

        def idle_sessions():
            for _ in range(3):
                ftp = self.connect()
                ftp.login("bob", "pw")
                held.append(ftp)
                waiting = socket.create_connection(("127.0.0.1", self.ftp_port), timeout=TIMEOUT)
                waiting.recv(512)  # greeted; it never logs in
                held.append(waiting)

        def after_a_paced_download():
            ftp = held[0]
            parts = []
            self.assertTrue(ftp.retrbinary("RETR paced.bin", parts.append).startswith("226"))
            self.assertEqual(sum(len(p) for p in parts), 150000)

        try:
            for case, before in [("no session", lambda: None), ("idle sessions, one waiting for its login", idle_sessions),
                                 ("after a paced download", after_a_paced_download)]:
                with self.subTest(case):
                    before()
                    time.sleep(0.5)
                    first = ftp_thread_wakes(self.server.pid)
                    time.sleep(window)
                    last = ftp_thread_wakes(self.server.pid)
                    self.assertGreaterEqual(len(first), 4, first)  # the server's thread and its 3 loops
                    wakes = {tid: last[tid] - first[tid] for tid in first if tid in last}
                    self.assertLessEqual(max(wakes.values()), most, wakes)
            # The sessions held through all that are still served.
            self.assertTrue(held[2].sendcmd("NOOP").startswith("200"))
        finally:
            for each in held:
                each.close()


if __name__ == "__main__":
    unittest.main()
