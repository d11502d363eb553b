"""The engine serves HTTP: every configured HTTP server starts from its
settings file, plain and TLS, with the configured certificate; each listener
says in one line that it listens or why it cannot, and one that cannot start
leaves the others serving."""

import http.client
import os
import ssl
import subprocess
import tempfile
import unittest

from ftp_engine import TIMEOUT, free_port, make_certificate, unverified_tls_context
from web_engine import WebEngineHome, listening_ports, wait_for

ENGINE = os.environ.get("TELLAR_ENGINE", "build/TellarEngine")


def get(port, path, tls=False):
    if tls:
        conn = http.client.HTTPSConnection("127.0.0.1", port, timeout=TIMEOUT, context=unverified_tls_context())
    else:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=TIMEOUT)
    try:
        conn.request("GET", path)
        answer = conn.getresponse()
        return answer.status, answer.read()
    finally:
        conn.close()


class ConfiguredServers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ports = {name: free_port() for name in ("d", "ds", "s", "ss", "bad", "bads", "b", "bs")}
        cls.certs = tempfile.TemporaryDirectory(prefix="tellar-web-cert-")
        made = make_certificate(cls.certs.name + "/")
        if made is None:
            raise unittest.SkipTest("openssl is not installed")
        cert, key, _ = made
        cls.cert = cert
        p = cls.ports
        cls.web = WebEngineHome(ENGINE, {
            "Default": {"plain": p["d"], "tls": p["ds"],
                        "encryption": [("CertFile", cert), ("PrivateKey", key)]},
            "Shop": {"plain": p["s"], "tls": p["ss"],
                     "encryption": [("CertFile", cls.certs.name + "/no-such-certificate.pem")]},
            "Odd": {"plain": 70000, "tls": p["bads"], "server_data": [("RunSecureWebServerNextTime", "0")]},
            "Bare": {"plain": p["b"], "tls": p["bs"]},
        })
        cls.web.start([p["d"], p["ds"], p["s"], p["b"]])

    @classmethod
    def tearDownClass(cls):
        cls.web.cleanup()
        cls.certs.cleanup()

    def test_every_configured_listener_listens(self):
        ports = listening_ports()
        for name in ("d", "ds", "s"):
            self.assertIn(self.ports[name], ports, name)

    def test_default_site_serves_its_home_folder(self):
        home = self.web.home + "PLRoot/"
        self.assertTrue(wait_for(lambda: os.path.isdir(home)))
        with open(home + "page.html", "w") as f:
            f.write("<p>served</p>")
        status, body = get(self.ports["d"], "/page.html")
        self.assertEqual(status, 200)
        self.assertEqual(body, b"<p>served</p>")
        status, body = get(self.ports["ds"], "/page.html", tls=True)
        self.assertEqual(status, 200)
        self.assertEqual(body, b"<p>served</p>")

    def test_tls_is_at_least_1_2_with_the_configured_certificate(self):
        run = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % self.ports["ds"],
                              "-tls1_2", "-servername", "127.0.0.1"],
                             input=b"", stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT)
        text = run.stdout.decode("latin-1")
        self.assertIn("Protocol  : TLSv1.2", text)
        with open(self.cert) as f:
            pem = f.read()
        served = ssl.get_server_certificate(("127.0.0.1", self.ports["ds"]))
        self.assertEqual(ssl.PEM_cert_to_DER_cert(served), ssl.PEM_cert_to_DER_cert(pem))
        old = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % self.ports["ds"], "-tls1_1"],
                             input=b"", stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT)
        self.assertNotEqual(old.returncode, 0, "TLS 1.1 must be refused")

    def test_a_missing_certificate_stops_only_that_listener(self):
        self.assertTrue(wait_for(lambda: "HTTP server Shop: cannot listen on" in self.web.log()), self.web.log())
        self.assertNotIn(self.ports["ss"], listening_ports())
        self.assertNotIn(self.ports["bs"], listening_ports())
        status, _ = get(self.ports["s"], "/nothing-here")
        self.assertEqual(status, 404)

    def test_each_listener_says_in_one_line_that_it_listens_or_why_not(self):
        p = self.ports
        expected = [
            ("Default", "listening on 127.0.0.1 port %d (HTTP)" % p["d"]),
            ("Default", "listening on 127.0.0.1 port %d (HTTPS)" % p["ds"]),
            ("Shop", "listening on 127.0.0.1 port %d (HTTP)" % p["s"]),
            ("Shop", "cannot listen on 127.0.0.1 port %d (HTTPS): " % p["ss"]),
            ("Odd", "cannot listen on 127.0.0.1 port 70000 (HTTP): not a port number"),
            ("Bare", "listening on 127.0.0.1 port %d (HTTP)" % p["b"]),
            ("Bare", 'cannot listen on 127.0.0.1 port %d (HTTPS): no certificate file set ("CertFile" in section '
                     '"EncryptionSettings")' % p["bs"]),
        ]
        self.assertTrue(wait_for(lambda: len([l for l in self.web.log().splitlines()
                                              if l.startswith("HTTP server ")]) >= len(expected)), self.web.log())
        lines = [l for l in self.web.log().splitlines() if l.startswith("HTTP server ")]
        # Exactly these lines, in any order: no second guess, no log-file
        # lines echoed, nothing of the listener that is switched off.
        self.assertEqual(len(lines), len(expected), lines)
        for server, text in expected:
            with self.subTest(server=server, text=text):
                matching = [l for l in lines if l.startswith("HTTP server %s: %s" % (server, text))]
                self.assertEqual(len(matching), 1, lines)
        shop = [l for l in lines if "port %d (HTTPS)" % p["ss"] in l][0]
        self.assertIn("no-such-certificate.pem", shop)

    def test_a_port_out_of_range_is_refused_and_said(self):
        said = "HTTP server Odd: cannot listen on 127.0.0.1 port 70000 (HTTP): not a port number"
        self.assertTrue(wait_for(lambda: said in self.web.log()), self.web.log())
        self.assertNotIn(70000 - 65536, listening_ports())

    def test_listing_icons_are_served_from_the_program_folder(self):
        status, body = get(self.ports["s"], "/icons/folder.gif")
        self.assertEqual(status, 200)
        self.assertTrue(body.startswith(b"GIF89a"))
        self.assertTrue(os.path.isfile(self.web.home + "icons/folder.gif"))
        self.assertFalse(os.path.exists(self.web.home + "PLRoot/icons"))


if __name__ == "__main__":
    unittest.main()
