"""The TLS suites every listener of a real engine offers: the HTTPS web
listener, FTP's AUTH TLS and the HTTPS administration listener take TLS 1.3
and, below it, only ECDHE key exchange with an AEAD cipher; a CBC suite or
static-RSA key exchange is refused. Driven by openssl s_client."""

import os
import shutil
import subprocess
import unittest

from ftp_engine import TIMEOUT, EngineHome, make_certificate
from web_engine import listening_ports, wait_for

ENGINE = os.environ.get("TELLAR_ENGINE", "")

REFUSED = ["AES128-SHA", "AES256-SHA256", "AES128-GCM-SHA256", "ECDHE-RSA-AES128-SHA", "ECDHE-RSA-AES256-SHA384"]
OFFERED = ["ECDHE-RSA-AES128-GCM-SHA256", "ECDHE-RSA-AES256-GCM-SHA384", "ECDHE-RSA-CHACHA20-POLY1305"]


@unittest.skipUnless(ENGINE and shutil.which("openssl"), "needs the engine and openssl")
class TlsSuitesOfEveryListener(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.engine = EngineHome(ENGINE, None, bare=True)
        made = make_certificate(cls.engine.home)
        if made is None or made[2].returncode != 0:
            cls.engine.cleanup()
            raise unittest.SkipTest("openssl could not make a certificate")
        cert, key, _ = made
        # FTP and the web server "Default" share this section; the
        # administration server has its files in its own.
        settings = cls.engine.home + "PelliforServer.ini"
        with open(settings, "rb") as f:
            text = f.read()
        text = text.replace(b"[AdminServer]\r\n", b"[AdminServer]\r\nCertFile=%s\r\nPrivateKey=%s\r\n"
                            % (cert.encode(), key.encode()))
        text += b"[EncryptionSettings]\r\nSSLEnabled=1\r\nCertFile=%s\r\nPrivateKey=%s\r\n" % (cert.encode(),
                                                                                          key.encode())
        with open(settings, "wb") as f:
            f.write(text)
        cls.engine.start()
        cls.listeners = {"https": (cls.engine.secure_web_port, []),
                         "ftp auth tls": (cls.engine.ftp_port, ["-starttls", "ftp"]),
                         "administration https": (cls.engine.admin_secure_port, [])}
        ports = [port for port, _ in cls.listeners.values()]
        if not wait_for(lambda: set(ports) <= listening_ports()):
            cls.engine.cleanup()
            raise AssertionError("not every TLS listener listens")

    @classmethod
    def tearDownClass(cls):
        cls.engine.cleanup()

    def handshake(self, port, extra, *options):
        run = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % port, "-brief", *extra, *options],
                             input=b"", stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT + 10)
        return run.returncode, run.stdout.decode("latin-1")

    def test_cbc_and_static_rsa_suites_are_refused(self):
        for name, (port, extra) in self.listeners.items():
            for cipher in REFUSED:
                with self.subTest(listener=name, cipher=cipher):
                    code, text = self.handshake(port, extra, "-tls1_2", "-cipher", cipher)
                    self.assertNotIn("Ciphersuite:", text)
                    self.assertNotEqual(code, 0, text)

    def test_ecdhe_aead_suites_and_tls_13_are_offered(self):
        for name, (port, extra) in self.listeners.items():
            for cipher in OFFERED:
                with self.subTest(listener=name, cipher=cipher):
                    code, text = self.handshake(port, extra, "-tls1_2", "-cipher", cipher)
                    self.assertIn("Protocol version: TLSv1.2", text)
                    self.assertIn("Ciphersuite: " + cipher, text)
            with self.subTest(listener=name, version="TLS 1.3"):
                code, text = self.handshake(port, extra, "-tls1_3")
                self.assertIn("Protocol version: TLSv1.3", text)
            with self.subTest(listener=name, version="TLS 1.2 default offer"):
                code, text = self.handshake(port, extra, "-tls1_2")
                self.assertRegex(text, r"Ciphersuite: ECDHE-\w+-(AES\d+-GCM-SHA\d+|CHACHA20-POLY1305)")
        self.assertTrue(self.engine.alive())


if __name__ == "__main__":
    unittest.main()
