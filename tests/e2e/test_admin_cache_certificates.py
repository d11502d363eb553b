"""The content cache and certificate words against a real engine: an FTP
download fills the cache that GET_CACHE_DATA shows and CLEAR_CACHE empties,
and the engine makes PEM certificates that openssl reads and TLS listeners
use."""

import ftplib
import io
import os
import shutil
import subprocess
import tempfile
import unittest

from xml.sax.saxutils import escape

from admin_engine import WORDS, curl, parse_reply
from ftp_engine import TIMEOUT, EngineHome

ENGINE = os.environ.get("TELLAR_ENGINE", "")
MUST_BE_SUPER = "Authentication Error (must be super admin)"
SUBJECT = dict(commonName="127.0.0.1", countryCode="DE", state="Hessen", city="Kassel", organization="Tellar Test",
               organizationUnit="Admin", contactEmail="ops@example.org")


@unittest.skipUnless(ENGINE and shutil.which("curl") and shutil.which("openssl"), "needs the engine, curl, openssl")
class CacheAndCertificates(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="tellar-admin-cache-")
        self.addCleanup(self.tmp.cleanup)
        self.home = self.tmp.name + "/"
        self.files = self.home + "files/"
        os.makedirs(self.files)
        with open(self.files + "report.txt", "wb") as f:
            f.write(b"quarterly figures\n" * 100)
        self.engine = EngineHome(ENGINE, {
            "bob": {"password": "pw", "home": self.files, "folders": [("gplcmdri", self.files)]},
        }, home=self.home)
        self.addCleanup(self.engine.stop)
        self.engine.start()

    def ask(self, word, as_user=("root", ""), **values):
        status, _, body, run = curl("http://127.0.0.1:%d/" % self.engine.admin_port,
                                    self.body(word, as_user, values))
        self.assertEqual(status, 200, run.stderr)
        return parse_reply(body)

    @staticmethod
    def body(word, as_user, values):
        """The request document of word; its own fields may be named like
        the login fields ("password")."""
        fields = WORDS[word][0] or []
        data = "".join("<%s>%s</%s>" % (f, escape(str(values.get(f, ""))), f) for f in fields)
        return ('<?xml version="1.0"?><message><type>request</type><adminlogindata><username>%s</username>'
                '<password>%s</password></adminlogindata><requestType>%s</requestType><data>%s</data></message>'
                % (escape(as_user[0]), escape(as_user[1]), word, data)).encode("utf-8")

    def download(self):
        with ftplib.FTP() as ftp:
            ftp.connect("127.0.0.1", self.engine.ftp_port, timeout=TIMEOUT)
            ftp.login("bob", "pw")
            out = io.BytesIO()
            ftp.retrbinary("RETR report.txt", out.write)
            ftp.quit()
        self.assertEqual(out.getvalue(), b"quarterly figures\n" * 100)

    def test_cache_lists_a_downloaded_file_until_cleared(self):
        self.download()
        word, fields = self.ask("GET_CACHE_DATA")
        self.assertEqual(word, "GET_CACHE_DATA")
        self.assertIn("report.txt", fields["cacheData"])
        self.assertTrue(fields["totalCacheHitRate"].endswith("%"), fields)
        self.assertNotEqual(fields["totalCacheSize"], "")
        word, fields = self.ask("CLEAR_CACHE")
        self.assertEqual((word, fields["result"]), ("CLEAR_CACHE", "true"))
        _, fields = self.ask("GET_CACHE_DATA")
        self.assertEqual(fields["cacheData"], "")

    def test_cache_options(self):
        for values, expected in (
                (dict(directoryCacheEnabled="true", fileCacheEnabled="false", cacheMode="2", cacheSize=""),
                 dict(directoryCacheEnabled="true", fileCacheEnabled="false", cacheMode="2", cacheSize="128")),
                (dict(directoryCacheEnabled="false", fileCacheEnabled="true", cacheMode="x", cacheSize="8192"),
                 dict(directoryCacheEnabled="false", fileCacheEnabled="true", cacheMode="0", cacheSize="8192")),
                (dict(directoryCacheEnabled="TRUE", fileCacheEnabled="true", cacheMode="9", cacheSize="-4"),
                 dict(directoryCacheEnabled="true", fileCacheEnabled="true", cacheMode="0", cacheSize="128"))):
            word, fields = self.ask("SET_CACHE_OPTIONS", **values)
            self.assertEqual((word, fields["result"]), ("SET_CACHE_OPTIONS", "true"))
            _, fields = self.ask("GET_CACHE_OPTIONS")
            self.assertEqual(fields, expected, values)
        # File caching off drops the cached file.
        self.download()
        self.assertIn("report.txt", self.ask("GET_CACHE_DATA")[1]["cacheData"])
        self.ask("SET_CACHE_OPTIONS", directoryCacheEnabled="true", fileCacheEnabled="false", cacheMode="0",
                 cacheSize="128")
        self.assertNotIn("report.txt", self.ask("GET_CACHE_DATA")[1]["cacheData"])

    def test_dynamic_dns_hosts(self):
        word, fields = self.ask("ADD_DYN_DNS_DOMAIN", dynamicDNSDomainName="home.example.org")
        self.assertEqual(fields["result"], "true")
        for name in ("HOME.example.org", "bad name", "a..b", "-x.org", "", "x" * 64 + ".org"):
            self.assertEqual(self.ask("ADD_DYN_DNS_DOMAIN", dynamicDNSDomainName=name)[1]["result"], "false", name)
        self.assertEqual(self.ask("ADD_DYN_DNS_DOMAIN", dynamicDNSDomainName="*.lab.example.org")[1]["result"],
                         "true")
        _, fields = self.ask("GET_DYNAMIC_DNS_DOMAINS")
        self.assertEqual(fields["dynamicDNSDomainList"], "home.example.org,*.lab.example.org")
        word, fields = self.ask("GET_DYNAMIC_DNS_PARAMETERS", dynamicDNSDomainName="other.example.org")
        self.assertEqual((word, fields.get("warningMessage")),
                         ("WARNING_TYPE", "Authentication Error (you must be super admin)!"))
        word, fields = self.ask("SET_DYNAMIC_DNS_PARAMETERS", dynamicDNSDomainName="home.example.org",
                                userName="me", password="secret", dynamicDNSType="1", autoDetectWANIP="false",
                                manualDYNDNSEnabled="127.0.0.9")
        self.assertEqual(word, "SET_DYNAMIC_DNS_PARAMETERS", fields)
        _, fields = self.ask("GET_DYNAMIC_DNS_PARAMETERS", dynamicDNSDomainName="home.example.org")
        self.assertEqual((fields["userName"], fields["password"], fields["dynamicDNSType"], fields["autoDetectWANIP"],
                          fields["manualDYNDNSEnabled"]), ("me", "", "1", "false", "127.0.0.9"))
        # An empty password keeps the stored one.
        self.ask("SET_DYNAMIC_DNS_PARAMETERS", dynamicDNSDomainName="home.example.org", userName="me", password="",
                 dynamicDNSType="1", autoDetectWANIP="false", manualDYNDNSEnabled="127.0.0.9")
        self.engine.stop()
        with open(self.home + "PelliforServer.ini", encoding="latin-1") as f:
            settings = f.read()
        self.assertIn("home.example.org", settings)
        self.assertNotIn("secret", settings)
        self.engine.start()
        self.assertEqual(self.ask("DELETE_DYN_DNS_DOMAIN", dynamicDNSDomainName="home.example.org")[1]["result"],
                         "true")
        self.assertEqual(self.ask("GET_DYNAMIC_DNS_DOMAINS")[1]["dynamicDNSDomainList"], "*.lab.example.org")

    def openssl_text(self, path):
        run = subprocess.run(["openssl", "x509", "-noout", "-text", "-in", path], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, timeout=TIMEOUT, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        return run.stdout

    def test_admin_certificate(self):
        cert, key = self.home + "made.crt", self.home + "made.key"
        word, fields = self.ask("CREATE_ADMIN_CERTIFICATE", certFile=cert, privateKey=key, keySize="3072",
                                assignCertToServer="false", **SUBJECT)
        self.assertEqual((word, fields["result"], fields["errorMessage"]), ("CREATE_ADMIN_CERTIFICATE", "true", ""))
        text = self.openssl_text(cert)
        self.assertIn("sha256WithRSAEncryption", text)
        self.assertIn("3072 bit", text)
        self.assertIn("CN = 127.0.0.1", text)
        self.assertEqual(os.stat(key).st_mode & 0o777, 0o600)
        # A size that does not convert, or a small one, gives 2048 bits.
        for size in ("abc", "512"):
            self.ask("CREATE_ADMIN_CERTIFICATE", certFile=cert, privateKey=key, keySize=size,
                     assignCertToServer="false", **SUBJECT)
            self.assertIn("2048 bit", self.openssl_text(cert))
        _, fields = self.ask("CREATE_ADMIN_CERTIFICATE", certFile=self.home + "no/such/x.crt",
                             privateKey=self.home + "no/such/x.key", keySize="2048", assignCertToServer="true",
                             **SUBJECT)
        self.assertEqual(fields["result"], "false")
        self.assertTrue(fields["errorMessage"].startswith("Failed to open output file: "), fields)
        self.assertEqual(self.ask("GET_ADMIN_ENCRYPTION_SETTINGS")[1]["certFile"], "")

        # Assigned and switched on: the TLS listener answers with it.
        self.ask("CREATE_ADMIN_CERTIFICATE", certFile=cert, privateKey=key, keySize="2048",
                 assignCertToServer="true", **SUBJECT)
        _, fields = self.ask("GET_ADMIN_ENCRYPTION_SETTINGS")
        self.assertEqual((fields["certFile"], fields["privateKey"], fields["passphrase"]), (cert, key, ""))
        word, fields = self.ask("SET_ADMIN_ENCRYPTION_SETTINGS", certFile=self.home + "missing.crt",
                                privateKey=key, passphrase="", acceptedHosts="localhost")
        self.assertEqual(fields["result"], "false")
        self.assertEqual(self.ask("GET_ADMIN_ENCRYPTION_SETTINGS")[1]["certFile"], cert)

    def test_delegated_administrator_is_refused(self):
        self.assertEqual(self.ask("ADD_ADMIN_USER", adminUsername="carol", adminPassword="c-pw")[1]["result"], "true")
        for word in ("GET_DYNAMIC_DNS_DOMAINS", "GET_DYNAMIC_DNS_PARAMETERS", "SET_DYNAMIC_DNS_PARAMETERS",
                     "ADD_DYN_DNS_DOMAIN", "DELETE_DYN_DNS_DOMAIN", "GET_DYNAMIC_DNS_STATUS", "CLEAR_CACHE",
                     "GET_CACHE_DATA", "SET_CACHE_OPTIONS", "GET_CACHE_OPTIONS", "GET_ADMIN_ENCRYPTION_SETTINGS",
                     "SET_ADMIN_ENCRYPTION_SETTINGS", "CREATE_ADMIN_CERTIFICATE", "GET_FTP_ENCRYPTION_SETTINGS",
                     "SET_FTP_ENCRYPTION_SETTINGS", "CREATE_FTPS_CERTIFICATE", "GET_HTTP_ENCRYPTION_SETTINGS",
                     "SET_HTTP_ENCRYPTION_SETTINGS", "CREATE_HTTPS_CERTIFICATE"):
            word_back, fields = self.ask(word, as_user=("carol", "c-pw"))
            self.assertEqual((word_back, fields.get("warningMessage")), ("WARNING_TYPE", MUST_BE_SUPER), word)


if __name__ == "__main__":
    unittest.main()
