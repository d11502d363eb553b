"""Adding, stopping, restarting and deleting web servers through the
administration protocol, each listener on its own, their state, connected
clients, disconnects and bans, and a domain's screen log read since a stamp:
curl posts the requests to an engine in a temporary folder, and curl,
openssl s_client and raw sockets are the clients of the servers it runs."""

import os
import shutil
import socket
import subprocess
import time
import unittest

from admin_engine import AdminEngine
from ftp_engine import TIMEOUT, free_port, make_certificate
from http_harness import Raw
from test_admin_server_life import NOT_YOURS, closed_by_peer, comma_items, refused, users_file, write_ini
from web_engine import wait_for

ENGINE = os.environ.get("TELLAR_ENGINE", "")


@unittest.skipUnless(ENGINE and shutil.which("curl") and shutil.which("openssl"), "needs the engine, curl and openssl")
class HttpServerLife(unittest.TestCase):
    def setUp(self):
        self.engine = AdminEngine(ENGINE, users_ini=users_file())
        self.addCleanup(self.engine.cleanup)
        self.port, self.secure_port = free_port(), free_port()
        cert, key, made = make_certificate(self.engine.home)
        self.assertEqual(made.returncode, 0)
        self.settings = self.engine.home + "HTTP - Web - PLS.ini"
        write_ini(self.settings, [
            ("ServerData", [("UserSetHTTPServerIP", "127.0.0.1"), ("WebServerPort", str(self.port)),
                            ("SecureWebServerPort", str(self.secure_port))]),
            # Only loopback is admitted.
            ("HTTPServerData", [("IPListMode", "0"), ("IPListCount", "1"), ("IPListData0", "127.0.0.1")]),
            ("EncryptionSettings", [("CertFile", cert), ("PrivateKey", key)])])
        self.engine.start()

    def ask(self, word, **values):
        _, _, reply, fields = self.engine.ask(word, **values)
        return reply, fields

    def answers(self, secure):
        """Whether the listener answers an HTTP request; a listener that a word
        has just started opens on its own thread, so it is given a moment."""
        url = "%s://127.0.0.1:%d/" % ("https" if secure else "http", self.secure_port if secure else self.port)

        def once():
            run = subprocess.run(["curl", "-sk", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", str(TIMEOUT),
                                  url], stdout=subprocess.PIPE, text=True, timeout=TIMEOUT + 10)
            return run.returncode == 0 and run.stdout != "000"

        return wait_for(once)

    def active(self):
        reply, fields = self.ask("HTTP_SERVER_ACTIVE", serverName="web")
        self.assertEqual(reply, "HTTP_SERVER_ACTIVE")
        return fields["serverRunning"], fields["secureServerRunning"]

    def test_add_stop_restart_by_listener_and_delete(self):
        self.assertEqual(self.ask("ADD_NEW_HTTP_SERVER", serverName="Web"), ("ADD_NEW_HTTP_SERVER", {"result": "true"}))
        self.assertEqual(self.ask("ADD_NEW_HTTP_SERVER", serverName="WEB")[1], {"result": "false"})
        self.assertTrue(self.answers(False))
        self.assertTrue(self.answers(True))
        self.assertEqual(self.active(), ("true", "true"))

        self.assertEqual(self.ask("STOP_HTTP_SERVER", serverName="Web", serverType="SECURE")[1], {"result": "true"})
        self.assertTrue(refused(self.secure_port))
        self.assertTrue(self.answers(False), "the plain listener goes on")
        self.assertEqual(self.active(), ("true", "false"))
        self.assertEqual(self.ask("RESTART_HTTP_SERVER", serverName="Web", serverType="SECURE")[1], {"result": "true"})
        self.assertTrue(self.answers(True))

        self.assertEqual(self.ask("STOP_HTTP_SERVER", serverName="Web", serverType="")[1], {"result": "true"})
        self.assertTrue(refused(self.port))
        self.assertTrue(self.answers(True), "the TLS listener goes on")
        self.assertEqual(self.active(), ("false", "true"))
        self.assertEqual(self.ask("RESTART_HTTP_SERVER", serverName="Web", serverType="plain")[1], {"result": "true"})
        self.assertTrue(self.answers(False))

        self.assertEqual(self.ask("GET_HTTP_STATUS", serverName="Nowhere"), ("WARNING_TYPE", {"warningMessage": NOT_YOURS}))
        self.assertEqual(self.ask("DELETE_HTTP_SERVER", serverName="web")[1], {"result": "true"})
        self.assertTrue(refused(self.port) and refused(self.secure_port))
        self.assertFalse(os.path.exists(self.settings))
        self.assertEqual(self.ask("INITIALIZE")[1]["httpServerNameList"], "")

    def test_status_sums_both_listeners_and_clients_can_be_dropped(self):
        self.assertEqual(self.ask("ADD_NEW_HTTP_SERVER", serverName="Web")[1], {"result": "true"})
        # The listeners open on their own threads once the word has started them.
        self.assertTrue(wait_for(lambda: not refused(self.port) and not refused(self.secure_port)))
        plain = socket.create_connection(("127.0.0.1", self.port), timeout=TIMEOUT)
        self.addCleanup(plain.close)
        secure = subprocess.Popen(["openssl", "s_client", "-quiet", "-connect", "127.0.0.1:%d" % self.secure_port],
                                  stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def stop_secure():
            if secure.poll() is None:
                secure.kill()
            secure.wait(TIMEOUT)
            secure.stdin.close()

        self.addCleanup(stop_secure)
        # Requests under way keep the connections counted.
        plain.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        secure.stdin.write(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        secure.stdin.flush()

        def counted():
            fields = self.ask("GET_HTTP_STATUS", serverName="Web")[1]
            return fields["clientCount"] == "2" and fields["serverRunning"] == "true" and \
                fields["secureServerRunning"] == "true"

        self.assertTrue(wait_for(counted), self.ask("GET_HTTP_STATUS", serverName="Web"))
        self.assertEqual(self.ask("GET_HTTP_USER_COUNT", serverName="Web")[1], {"userCount": "1"})

        local_port = str(plain.getsockname()[1])
        rows = []

        def listed():
            reply, fields = self.ask("GET_HTTP_ACTIONS", serverName="Web")
            rows[:] = [comma_items(row) for row in comma_items(fields["actionData"])]
            return reply == "GET_HTTP_ACTIONS" and any(local_port in row for row in rows)

        self.assertTrue(wait_for(listed), rows)
        self.assertTrue(any(any(item.endswith(" SSL") for item in row) for row in rows), rows)
        row = next(row for row in rows if local_port in row)
        reply = self.ask("DISCONNECT_HTTP_USER", serverName="Web", ip=row[0], clientPort=local_port)
        self.assertEqual(reply, ("DISCONNECT_HTTP_USER", {"result": "true"}))
        self.assertTrue(closed_by_peer(plain))

        self.assertEqual(self.ask("DISCONNECT_ALL_HTTP", serverName="Web")[1], {"result": "true"})
        secure.wait(TIMEOUT)

    def test_kept_alive_connections_waiting_idle_are_listed_dropped_and_closed_by_a_stop(self):
        """Kept-alive connections that have waited idle past the moment they
        give their room back keep their rows and counts, answer again, and
        a disconnect of one and the stop of the listener close them."""
        self.assertEqual(self.ask("ADD_NEW_HTTP_SERVER", serverName="Web")[1], {"result": "true"})
        self.assertTrue(self.answers(False))
        held = []
        for _ in range(3):
            raw = Raw(self.port, timeout=TIMEOUT)
            self.addCleanup(raw.close)
            raw.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            self.assertTrue(raw.answer()[0].startswith("HTTP/1.1 "))
            held.append(raw)
        time.sleep(0.8)
        ports = [str(raw.sock.getsockname()[1]) for raw in held]
        rows = []

        def listed():
            reply, fields = self.ask("GET_HTTP_ACTIONS", serverName="Web")
            rows[:] = [comma_items(row) for row in comma_items(fields["actionData"])]
            return all(any(port in row for row in rows) for port in ports)

        self.assertTrue(wait_for(listed), rows)
        self.assertEqual(self.ask("GET_HTTP_STATUS", serverName="Web")[1]["clientCount"], "3")
        row = next(row for row in rows if ports[0] in row)
        # The row still tells who asked what last, as while it was served.
        self.assertEqual((row[1], row[2], row[5]), (ports[0], "Guest", "GET /"), row)
        self.assertRegex(row[6], r"^\S+/\S+$")
        reply = self.ask("DISCONNECT_HTTP_USER", serverName="Web", ip=row[0], clientPort=ports[0])
        self.assertEqual(reply, ("DISCONNECT_HTTP_USER", {"result": "true"}))
        self.assertTrue(closed_by_peer(held[0].sock))
        # One of those left answers again after its wait, then waits again.
        held[1].send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        self.assertTrue(held[1].answer()[0].startswith("HTTP/1.1 "))
        time.sleep(0.8)
        self.assertTrue(wait_for(lambda: self.ask("GET_HTTP_STATUS", serverName="Web")[1]["clientCount"] == "2"))
        # A stop resets its connections.
        self.assertEqual(self.ask("STOP_HTTP_SERVER", serverName="Web", serverType="")[1], {"result": "true"})
        self.assertTrue(held[1].reaches_end())
        self.assertTrue(held[2].reaches_end())
        self.assertTrue(wait_for(lambda: self.ask("GET_HTTP_STATUS", serverName="Web")[1]["clientCount"] == "0"))

    def test_ban_in_permit_mode_takes_the_address_off_the_list(self):
        self.assertEqual(self.ask("ADD_NEW_HTTP_SERVER", serverName="Web")[1], {"result": "true"})
        self.assertTrue(self.answers(False))
        s = socket.create_connection(("127.0.0.1", self.port), timeout=TIMEOUT)
        self.addCleanup(s.close)
        s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        local_port = str(s.getsockname()[1])
        reply = self.ask("ADD_IP_AND_DISCONNECT_HTTP", serverName="Web", ip="127.0.0.1", clientPort="70000")
        self.assertEqual(reply, ("WARNING_TYPE", {"warningMessage": "Invalid input!"}))
        reply = self.ask("ADD_IP_AND_DISCONNECT_HTTP", serverName="Web", ip="127.0.0", clientPort=local_port)
        self.assertEqual(reply, ("ADD_IP_AND_DISCONNECT_HTTP", {"result": "false"}))
        self.assertEqual(self.engine.ini("HTTP - Web - PLS.ini").get("HTTPServerData", "IPListData0"), "127.0.0.1",
                         "an invalid address changes no rule")
        reply = self.ask("ADD_IP_AND_DISCONNECT_HTTP", serverName="Web", ip="127.0.0.1", clientPort=local_port)
        self.assertEqual(reply, ("ADD_IP_AND_DISCONNECT_HTTP", {"result": "true"}))
        self.assertTrue(closed_by_peer(s))
        self.assertEqual(self.engine.ini("HTTP - Web - PLS.ini").get("HTTPServerData", "IPListCount"), "0")

    def test_screen_log_of_a_domain_since_a_stamp(self):
        self.assertEqual(self.ask("ADD_NEW_HTTP_SERVER", serverName="Web")[1], {"result": "true"})
        reply, fields = self.ask("GET_HTTP_LOG_TEXT", serverName="Web", domainName="default", lastReadTime="0")
        self.assertEqual(reply, "GET_HTTP_LOG_TEXT")
        stamp = fields["lastReadTime"]
        self.assertTrue(stamp.isdigit() and int(stamp) > 0, stamp)
        reply, fields = self.ask("GET_HTTP_LOG_TEXT", serverName="Web", domainName="default", lastReadTime=stamp)
        self.assertEqual(fields["logLines"], "", "nothing logged since the stamp")
        self.assertGreaterEqual(int(fields["lastReadTime"]), int(stamp))
        self.assertEqual(self.ask("GET_HTTP_LOG_TEXT", serverName="Web", domainName="nowhere", lastReadTime="0"),
                         ("WARNING_TYPE", {"warningMessage": NOT_YOURS}))
        self.assertEqual(self.ask("CLEAR_HTTP_SCREEN_LOGS", serverName="Web", domainName="Default")[1],
                         {"result": "true"})


if __name__ == "__main__":
    unittest.main()
