"""Encryption and dynamic-DNS words against live listeners: a certificate
made and assigned by the administration server is what the FTP, web and
administration TLS listeners then present, and a dynamic-DNS host set up
through the words is announced to a provider (a fake one on loopback)."""

import http.server
import os
import shutil
import subprocess
import threading
import time
import unittest
import urllib.parse

from admin_engine import curl, parse_reply, request_body
from ftp_engine import TIMEOUT, EngineHome, free_port, read_ini

ENGINE = os.environ.get("TELLAR_ENGINE", "")
SUBJECT = dict(commonName="127.0.0.1", countryCode="DE", state="Hessen", city="Kassel", organization="Tellar Test",
               organizationUnit="Ops", contactEmail="ops@example.org")


class FakeProvider(http.server.ThreadingHTTPServer):
    """Answers "/ip" with an outside address and "/nic/update" as a
    DynDNS-style service does, and keeps the update requests."""

    ADDRESS = "198.18.7.9"

    def __init__(self):
        self.updates = []
        self.seen = threading.Condition()
        provider = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path.startswith("/nic/update"):
                    with provider.seen:
                        provider.updates.append((self.path, self.headers.get("Authorization", "")))
                        provider.seen.notify_all()
                    body = b"good " + provider.ADDRESS.encode()
                else:
                    body = provider.ADDRESS.encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        super().__init__(("127.0.0.1", free_port()), Handler)
        self.thread = threading.Thread(target=self.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path=""):
        return "http://127.0.0.1:%d%s" % (self.server_address[1], path)

    def wait_update(self, timeout):
        with self.seen:
            self.seen.wait_for(lambda: self.updates, timeout)
            return list(self.updates)

    def close(self):
        self.shutdown()
        self.server_close()


@unittest.skipUnless(ENGINE and shutil.which("curl") and shutil.which("openssl"), "needs the engine, curl, openssl")
class LiveEncryptionAndDynamicDns(unittest.TestCase):
    def setUp(self):
        self.provider = FakeProvider()
        self.addCleanup(self.provider.close)
        self.engine = EngineHome(ENGINE, None, bare=True, server_data=[
            ("IPGetterFallbackURLList", self.provider.url("/ip")),
            ("IPGetterURLList", self.provider.url("/ip")),
        ], sections=[("DynamicDNS", [("DynDNSUpdateURL", self.provider.url())])])
        self.addCleanup(self.engine.cleanup)
        self.home = self.engine.home
        self.engine.start()

    def ask(self, word, port=None, secure=False, **values):
        url = "%s://127.0.0.1:%d/" % ("https" if secure else "http", port or self.engine.admin_port)
        status, _, body, run = curl(url, request_body(word, "root", "", **values))
        self.assertEqual(status, 200, run.stderr)
        return parse_reply(body)

    def make(self, word, name, server, assign="true", **extra):
        cert, key = self.home + name + ".crt", self.home + name + ".key"
        values = dict(SUBJECT, certFile=cert, privateKey=key, keySize="2048", assignCertToServer=assign, **extra)
        if server is not None:
            values["serverName"] = server
        reply, fields = self.ask(word, **values)
        self.assertEqual((reply, fields["result"], fields["errorMessage"]), (word, "true", ""))
        return cert, key

    def wait_tls(self, port):
        """Waits until port completes a TLS handshake; answers the peer's
        certificate as openssl prints it."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            run = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % port, "-brief"],
                                 input=b"", stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT)
            text = run.stdout.decode("latin-1")
            if "Peer certificate" in text or time.monotonic() > deadline:
                return text
            time.sleep(0.1)

    def test_administration_listener_takes_the_new_certificate(self):
        cert, key = self.make("CREATE_ADMIN_CERTIFICATE", "admin", None, assign="false")
        reply, fields = self.ask("SET_ADMIN_ENCRYPTION_SETTINGS", certFile=cert, privateKey=key, passphrase="",
                                 acceptedHosts="")
        self.assertEqual((reply, fields["result"]), ("SET_ADMIN_ENCRYPTION_SETTINGS", "true"))
        self.assertIn("CN = 127.0.0.1", self.wait_tls(self.engine.admin_secure_port))
        reply, fields = self.ask("CHECK_CONNECTION", port=self.engine.admin_secure_port, secure=True)
        self.assertEqual((reply, fields["result"]), ("CHECK_CONNECTION", "true"))

    def test_ftp_server_uses_an_assigned_certificate(self):
        cert, key = self.make("CREATE_FTPS_CERTIFICATE", "ftps", "Default")
        # The assignment keeps the TLS switch; switching it on restarts the
        # server with the assigned files.
        _, fields = self.ask("GET_FTP_ENCRYPTION_SETTINGS", serverName="Default")
        self.assertEqual((fields["certFile"], fields["privateKey"]), (cert, key))
        self.assertEqual(self.ask("SET_FTP_ENCRYPTION_SETTINGS", serverName="Default", certFile=cert, privateKey=key,
                                  passphrase="", sslEnabled="true")[1]["result"], "true")
        deadline = time.monotonic() + TIMEOUT
        while True:
            run = subprocess.run(["curl", "-sS", "--ssl-reqd", "-k", "--max-time", str(TIMEOUT), "-l",
                                  "ftp://anonymous:x@127.0.0.1:%d/" % self.engine.ftp_port],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT + 10)
            if run.returncode == 0 or time.monotonic() > deadline:
                break
            time.sleep(0.2)  # the server restarts after the reply
        self.assertEqual(run.returncode, 0, run.stderr)

    def test_web_server_uses_an_assigned_certificate(self):
        cert, key = self.make("CREATE_HTTPS_CERTIFICATE", "https", "Default")
        _, fields = self.ask("GET_HTTP_ENCRYPTION_SETTINGS", serverName="Default")
        self.assertEqual((fields["certFile"], fields["privateKey"]), (cert, key))
        # Without a certificate at start the TLS listener did not run; the
        # settings word starts it with the assigned files.
        self.assertEqual(self.ask("SET_HTTP_ENCRYPTION_SETTINGS", serverName="Default", certFile=cert, privateKey=key,
                                  passphrase="", acceptedHosts="")[1]["result"], "true")
        text = self.wait_tls(self.engine.secure_web_port)
        self.assertIn("CN = 127.0.0.1", text)
        status, _, _, run = curl("https://127.0.0.1:%d/" % self.engine.secure_web_port)
        self.assertIn(status, (200, 403, 404), run.stderr)

    def test_an_assigned_certificate_starts_the_waiting_web_listener(self):
        # As the certificate dialog does it: made and assigned, nothing more.
        cert, key = self.make("CREATE_HTTPS_CERTIFICATE", "dialog", "Default")
        self.assertIn("CN = 127.0.0.1", self.wait_tls(self.engine.secure_web_port))
        self.engine.stop()
        ini = read_ini(self.home + "PelliforServer.ini")
        self.assertEqual((ini.get("EncryptionSettings", "CertFile"), ini.get("EncryptionSettings", "PrivateKey")),
                         (cert, key))
        self.assertEqual(ini.get("ServerData", "RunSecureWebServerNextTime"), "1")

    def test_dynamic_dns_host_is_announced_to_the_provider(self):
        self.assertEqual(self.ask("ADD_DYN_DNS_DOMAIN", dynamicDNSDomainName="home.example.org")[1]["result"], "true")
        _, fields = self.ask("SET_DYNAMIC_DNS_PARAMETERS", dynamicDNSDomainName="home.example.org", userName="me",
                             password="s3cret", dynamicDNSType="0", autoDetectWANIP="true", manualDYNDNSEnabled="")
        # A changed host is updated at once, with the address found at start.
        updates = self.provider.wait_update(TIMEOUT * 2)
        self.assertTrue(updates, "no update reached the provider")
        path, authorization = updates[0]
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(path).query)
        self.assertEqual(query["hostname"], ["home.example.org"])
        # The machine's own public address, or the one the address source gave.
        self.assertRegex(query["myip"][0], r"^\d+\.\d+\.\d+\.\d+$")
        self.assertNotEqual(query["myip"][0], "127.0.0.1")
        self.assertTrue(authorization.startswith("Basic "), authorization)
        # Each status read gives the lines since the one before.
        deadline = time.monotonic() + TIMEOUT
        status = fields["dynDNSStatus"]
        while "good" not in status.lower() and time.monotonic() < deadline:
            status += self.ask("GET_DYNAMIC_DNS_STATUS", dynamicDNSDomainName="home.example.org")[1]["dynDNSStatus"]
            time.sleep(0.1)
        self.assertIn("Updating dyndns", status)
        self.assertIn("IP updated.", status)
        self.assertNotIn("s3cret", status)

if __name__ == "__main__":
    unittest.main()
