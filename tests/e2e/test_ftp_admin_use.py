"""The engine as an administrator meets it: a TLS server with a named user,
used by the stock clients (curl, lftp, Python's ftplib) the way they behave
out of the box."""

import ftplib
import os
import shutil
import subprocess
import tempfile
import unittest

from ftp_engine import EngineHome, make_certificate, unverified_tls_context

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


if __name__ == "__main__":
    unittest.main()
