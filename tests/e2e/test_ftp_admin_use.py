"""The engine as an administrator meets it: a TLS server with a named user,
used by the stock clients (curl, lftp, Python's ftplib) the way they behave
out of the box."""

import ftplib
import io
import os
import shutil
import signal
import subprocess
import tempfile
import unittest

from ftp_engine import EngineHome, make_certificate, read_ini, unverified_tls_context

ENGINE = os.environ.get("TELLAR_ENGINE", "")
TIMEOUT = 20


class FtpAdminUse(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not (ENGINE and os.path.exists(ENGINE)):
            raise unittest.SkipTest("TELLAR_ENGINE must name the engine")
        cls.tmp = tempfile.TemporaryDirectory(prefix="tellar-ftp-admin-")
        home = cls.tmp.name + "/"
        certificate = make_certificate(home)
        if certificate is None:
            cls.tmp.cleanup()
            raise unittest.SkipTest("openssl is not installed")
        cert, key, made = certificate
        assert made.returncode == 0, made.stderr
        cls.files = home + "files/"
        os.makedirs(cls.files)
        with open(cls.files + "report.txt", "wb") as f:
            f.write(b"quarterly figures\n")
        # A file outside every granted folder, reached by a link in the home.
        cls.outside = home + "outside/"
        os.makedirs(cls.outside)
        with open(cls.outside + "secret.txt", "wb") as f:
            f.write(b"not for ftp\n")
        os.symlink(cls.outside + "secret.txt", cls.files + "away.txt")
        os.symlink(cls.files + "report.txt", cls.files + "near.txt")
        users = {"carol": dict(password="pw", home=cls.files, folders=[("gplcmdri", cls.files)])}
        encryption = ("EncryptionSettings", [("SSLEnabled", "1"), ("CertFile", cert), ("PrivateKey", key)])
        cls.engine = EngineHome(ENGINE, users, home=home, sections=[encryption])
        cls.engine.start()

    @classmethod
    def tearDownClass(cls):
        cls.engine.cleanup()
        cls.tmp.cleanup()

    def curl(self, *options):
        return subprocess.run(["curl", "-sS", "-k", "--ssl-reqd", "--max-time", str(TIMEOUT)] + list(options) +
                              ["ftp://carol:pw@127.0.0.1:%d/report.txt" % self.engine.ftp_port],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT + 10)

    @unittest.skipUnless(shutil.which("curl"), "curl is not installed")
    def test_clear_command_channel_with_and_without_the_clients_close_notify(self):
        # curl's default CCC never answers the server's close_notify and goes
        # on in plain text; its active mode answers it first.
        cases = [("plain", ()), ("ccc passive", ("--ftp-ssl-ccc",)),
                 ("ccc active", ("--ftp-ssl-ccc", "--ftp-ssl-ccc-mode", "active"))]
        for name, options in cases:
            with self.subTest(name):
                run = self.curl(*options)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stdout, b"quarterly figures\n")
        self.assertTrue(self.engine.alive())

    def test_session_goes_on_after_clear_command_channel(self):
        ftp = ftplib.FTP_TLS(context=unverified_tls_context())
        ftp.connect("127.0.0.1", self.engine.ftp_port, timeout=TIMEOUT)
        ftp.auth()
        ftp.login("carol", "pw")
        ftp.prot_p()
        self.assertTrue(ftp.ccc().startswith("200"))
        self.assertEqual(ftp.sendcmd("PWD"), '257 "/" is current directory.')
        self.assertIn("report.txt", ftp.nlst())
        ftp.quit()


    def test_links_to_files_outside_the_granted_folders_are_refused(self):
        secret = self.outside + "secret.txt"
        before = os.stat(secret).st_mtime_ns
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.engine.ftp_port, timeout=TIMEOUT)
        ftp.login("carol", "pw")
        got = io.BytesIO()
        ftp.retrbinary("RETR near.txt", got.write)  # a link inside the granted folder
        self.assertEqual(got.getvalue(), b"quarterly figures\n")
        self.assertEqual(ftp.sendcmd("SIZE near.txt"), "213 18")
        refusals = [("RETR", lambda: ftp.retrbinary("RETR away.txt", io.BytesIO().write)),
                    ("SIZE", lambda: ftp.sendcmd("SIZE away.txt")),
                    ("MDTM set", lambda: ftp.sendcmd("MDTM 20000101000000 away.txt")),
                    ("STOR", lambda: ftp.storbinary("STOR away.txt", io.BytesIO(b"overwritten\n")))]
        for name, command in refusals:
            with self.subTest(name):
                with self.assertRaises(ftplib.error_perm):
                    command()
        ftp.quit()
        with open(secret, "rb") as f:
            self.assertEqual(f.read(), b"not for ftp\n")
        self.assertEqual(os.stat(secret).st_mtime_ns, before)


class EngineHangUp(unittest.TestCase):
    def setUp(self):
        if not (ENGINE and os.path.exists(ENGINE)):
            self.skipTest("TELLAR_ENGINE must name the engine")
        self.tmp = tempfile.TemporaryDirectory(prefix="tellar-ftp-hup-")
        self.files = self.tmp.name + "/files/"
        os.makedirs(self.files)
        users = {"dora": dict(password="pw", home=self.files, folders=[("gplcmdri", self.files)],
                              keys=[("Maximum Quota", "1000000")])}
        self.engine = EngineHome(ENGINE, users)
        self.engine.start()

    def tearDown(self):
        self.engine.cleanup()
        self.tmp.cleanup()

    def test_hang_up_stops_the_engine_and_saves_the_quota_usage(self):
        # The terminal of an engine started by hand closes: the quota used
        # during the run must not be forgotten.
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.engine.ftp_port, timeout=TIMEOUT)
        ftp.login("dora", "pw")
        ftp.storbinary("STOR upload.bin", io.BytesIO(b"u" * 1000))
        ftp.quit()
        self.engine.proc.send_signal(signal.SIGHUP)
        self.assertEqual(self.engine.proc.wait(TIMEOUT), 0)
        accounts = read_ini(self.engine.home + "usersgroups.ini")
        self.assertEqual(accounts.get("dora", "Usage Quota"), "1000")
        self.assertEqual(accounts.get("dora", "Maximum Quota"), "1000000")


if __name__ == "__main__":
    unittest.main()
