"""Adding, stopping, restarting and deleting FTP servers through the
administration protocol, their state and connected clients, disconnects and
bans, and the screen log read since a stamp: curl posts the requests to an
engine in a temporary folder, and curl and raw sockets are the
clients of the servers it runs."""

import os
import shutil
import socket
import subprocess
import unittest

from admin_engine import AdminEngine
from ftp_engine import TIMEOUT, free_port, make_certificate, scramble, write_ini
from web_engine import wait_for

ENGINE = os.environ.get("TELLAR_ENGINE", "")
NOT_YOURS = "Authentication Error (you must be super admin)!"


def users_file():
    """The accounts file with "helper" (password "pw"), delegated the FTP
    server "Main" with an account on it and the web domain "Default" of "Web"."""
    return (b"[Admin Server]\r\nUsers=root,helper\r\nhelper-SuperUser=0\r\nhelper-Password=" + scramble("pw") +
            b"\r\nhelper-FTPServers=main*2\r\nhelper-FTPUsers=main*bob\r\nhelper-HTTPDomains=Web*Default\r\n")


def comma_items(text):
    """The items of a comma text (quoted items may hold commas; "" is a quote)."""
    items, at = [], 0
    while at < len(text):
        if text[at] == '"':
            item, at = "", at + 1
            while at < len(text):
                if text[at] == '"':
                    if at + 1 < len(text) and text[at + 1] == '"':
                        item += '"'
                        at += 2
                        continue
                    at += 1
                    break
                item += text[at]
                at += 1
            items.append(item)
            at = text.find(",", at)
            at = len(text) if at < 0 else at + 1
        else:
            end = text.find(",", at)
            end = len(text) if end < 0 else end
            items.append(text[at:end])
            at = end + 1
    return items


def curl_ftp(port):
    """curl's exit code for a listing of the server's root (7: refused)."""
    return subprocess.run(["curl", "-sS", "--max-time", str(TIMEOUT), "ftp://127.0.0.1:%d/" % port],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=TIMEOUT + 10).returncode


def ftp_greeting(port):
    """A control connection with its greeting read; None when refused."""
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
    except ConnectionRefusedError:
        return None
    s.settimeout(TIMEOUT)
    return s, s.recv(4096)


def closed_by_peer(s):
    """Whether the peer closes the connection (reading until it does)."""
    try:
        while True:
            if not s.recv(4096):
                return True
    except (ConnectionResetError, socket.timeout):
        return False


def refused(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT).close()
        return False
    except ConnectionRefusedError:
        return True


@unittest.skipUnless(ENGINE and shutil.which("curl"), "needs the engine and curl")
class FtpServerLife(unittest.TestCase):
    def setUp(self):
        self.engine = AdminEngine(ENGINE, users_ini=users_file())
        self.addCleanup(self.engine.cleanup)
        self.port = free_port()
        write_ini(self.engine.home + "FTP - Main - PLS.ini", [("ServerData", [
            ("Port", str(self.port)), ("UserSetServerIP", "127.0.0.1"), ("PASVIP", "127.0.0.1"),
            ("AntiHammeringEnabled", "0"), ("LogMode", "1"), ("ScreenLoggingEnabled", "1")])])
        self.engine.start()

    def ask(self, word, **values):
        _, _, reply, fields = self.engine.ask(word, **values)
        return reply, fields

    def add_main(self):
        self.assertEqual(self.ask("ADD_NEW_FTP_SERVER", serverName="Main"), ("ADD_NEW_FTP_SERVER", {"result": "true"}))

    def status(self):
        reply, fields = self.ask("GET_FTP_STATUS", serverName="main")
        self.assertEqual(reply, "GET_FTP_STATUS")
        return fields

    def test_add_stop_restart_and_state(self):
        self.add_main()
        self.assertNotEqual(curl_ftp(self.port), 7, "the new server accepts connections")
        self.assertEqual(self.ask("FTP_SERVER_ACTIVE", serverName="Main")[1], {"result": "true"})
        fields = self.status()
        self.assertEqual(fields["serverRunning"], "true")
        for key in ("clientCount", "downloadBytes", "uploadBytes"):
            self.assertTrue(fields[key].isdigit(), (key, fields))

        # A second server of that name is not added (any letter case).
        self.assertEqual(self.ask("ADD_NEW_FTP_SERVER", serverName="MAIN")[1], {"result": "false"})
        self.assertEqual(self.ask("INITIALIZE")[1]["ftpServerNameList"], "Main")

        self.assertEqual(self.ask("STOP_FTP_SERVER", serverName="Main")[1], {"result": "true"})
        self.assertEqual(curl_ftp(self.port), 7)
        self.assertEqual(self.ask("FTP_SERVER_ACTIVE", serverName="Main")[1], {"result": "false"})
        self.assertEqual(self.status()["serverRunning"], "false")

        self.assertEqual(self.ask("RESTART_FTP_SERVER", serverName="mAIN")[1], {"result": "true"})
        self.assertNotEqual(curl_ftp(self.port), 7)
        self.assertEqual(self.ask("FTP_SERVER_ACTIVE", serverName="Main")[1], {"result": "true"})

    def test_unknown_server_and_bad_input(self):
        self.add_main()
        for word in ("RESTART_FTP_SERVER", "STOP_FTP_SERVER", "FTP_SERVER_ACTIVE", "GET_FTP_STATUS",
                     "GET_FTP_ACTIONS", "DISCONNECT_ALL_FTP", "CLEAR_FTP_SCREEN_LOGS", "GET_FTP_USER_COUNT"):
            self.assertEqual(self.ask(word, serverName="Nowhere"), ("WARNING_TYPE", {"warningMessage": NOT_YOURS}), word)
        for port in ("0", "65536", "-1", "x", ""):
            reply, fields = self.ask("DISCONNECT_FTP_USER", serverName="Main", ip="127.0.0.1", clientPort=port)
            self.assertEqual((reply, fields), ("WARNING_TYPE", {"warningMessage": "Invalid input!"}), port)
        reply, _ = self.ask("GET_FTP_LOG_TEXT", serverName="Main", lastReadTime="soon")
        self.assertNotEqual(reply, "GET_FTP_LOG_TEXT")
        self.assertEqual(self.ask("FTP_SERVER_ACTIVE", serverName="Main")[1], {"result": "true"}, "the engine goes on")

    def session_row(self, local_port):
        """The online-users row of the session from that local port, waited for."""
        found = []

        def look():
            reply, fields = self.ask("GET_FTP_ACTIONS", serverName="Main")
            self.assertEqual((reply, fields["result"]), ("GET_FTP_ACTIONS", "true"))
            for row in comma_items(fields["actionData"]):
                if str(local_port) in comma_items(row):
                    found.append(comma_items(row))
                    return True
            return False

        self.assertTrue(wait_for(look), "no row for the session")
        return found[0]

    def test_actions_row_and_disconnect(self):
        self.add_main()
        s, greeting = ftp_greeting(self.port)
        self.addCleanup(s.close)
        self.assertTrue(greeting.startswith(b"220"), greeting)
        local_port = s.getsockname()[1]
        row = self.session_row(local_port)
        ip = next(item for item in row if item.endswith("127.0.0.1"))
        self.assertTrue(wait_for(lambda: self.ask("GET_FTP_USER_COUNT", serverName="Main")[1]["userCount"] == "1"))
        reply = self.ask("DISCONNECT_FTP_USER", serverName="Main", ip=ip, clientPort=str(local_port))
        self.assertEqual(reply, ("DISCONNECT_FTP_USER", {"result": "true"}))
        self.assertTrue(closed_by_peer(s))

        # Every session goes with DISCONNECT_ALL_FTP.
        sessions = [ftp_greeting(self.port)[0] for _ in range(2)]
        for other in sessions:
            self.addCleanup(other.close)
            self.session_row(other.getsockname()[1])
        self.assertEqual(self.ask("DISCONNECT_ALL_FTP", serverName="Main")[1], {"result": "true"})
        for other in sessions:
            self.assertTrue(closed_by_peer(other))

    def test_ban_in_block_mode_refuses_the_next_connection(self):
        self.add_main()
        s, greeting = ftp_greeting(self.port)
        self.addCleanup(s.close)
        local_port = s.getsockname()[1]
        reply = self.ask("ADD_IP_AND_DISCONNECT_FTP", serverName="Main", ip="127.0.0.1", clientPort=str(local_port))
        self.assertEqual(reply, ("ADD_IP_AND_DISCONNECT_FTP", {"result": "true"}))
        self.assertTrue(closed_by_peer(s))
        again = ftp_greeting(self.port)
        self.assertIsNotNone(again)
        self.addCleanup(again[0].close)
        self.assertFalse(again[1].startswith(b"220"), again[1])
        self.assertTrue(closed_by_peer(again[0]))
        self.assertEqual(self.engine.ini("FTP - Main - PLS.ini").get("ServerData", "IPListData0"), "127.0.0.1")

    def test_ban_with_an_invalid_address_lists_nothing(self):
        self.add_main()
        s, _ = ftp_greeting(self.port)
        self.addCleanup(s.close)
        local_port = s.getsockname()[1]
        # Three dotted parts are no list entry.
        reply = self.ask("ADD_IP_AND_DISCONNECT_FTP", serverName="Main", ip="127.0.0", clientPort=str(local_port))
        self.assertEqual(reply, ("ADD_IP_AND_DISCONNECT_FTP", {"result": "false"}))
        self.assertFalse(self.engine.ini("FTP - Main - PLS.ini").has_option("ServerData", "IPListData0"))
        again = ftp_greeting(self.port)
        self.addCleanup(again[0].close)
        self.assertTrue(again[1].startswith(b"220"), again[1])

    def test_screen_log_since_a_stamp(self):
        self.add_main()
        first = ftp_greeting(self.port)[0]
        self.addCleanup(first.close)
        self.session_row(first.getsockname()[1])
        reply, fields = self.ask("GET_FTP_LOG_TEXT", serverName="Main", lastReadTime="0")
        self.assertEqual(reply, "GET_FTP_LOG_TEXT")
        before = comma_items(fields["logLines"])
        self.assertTrue(before, "lines of the first session")
        stamp = fields["lastReadTime"]
        self.assertTrue(stamp.isdigit() and int(stamp) > 0, stamp)

        second = ftp_greeting(self.port)[0]
        self.addCleanup(second.close)
        second.sendall(b"QUIT\r\n")
        self.assertTrue(closed_by_peer(second))

        newer = []

        def grown():
            newer[:] = comma_items(self.ask("GET_FTP_LOG_TEXT", serverName="Main", lastReadTime=stamp)[1]["logLines"])
            return bool(newer)

        self.assertTrue(wait_for(grown), "no lines after the stamp")
        every = comma_items(self.ask("GET_FTP_LOG_TEXT", serverName="Main", lastReadTime="0")[1]["logLines"])
        self.assertEqual(every[:len(before)], before)
        self.assertEqual(every[len(before):len(before) + len(newer)], newer)
        self.assertTrue(any("QUIT" in line for line in newer), newer)
        self.assertFalse(any("QUIT" in line for line in before), before)

        self.assertEqual(self.ask("CLEAR_FTP_SCREEN_LOGS", serverName="Main")[1], {"result": "true"})
        self.assertFalse(any("QUIT" in line for line in comma_items(
            self.ask("GET_FTP_LOG_TEXT", serverName="Main", lastReadTime="0")[1]["logLines"])))

    def test_delete_removes_the_server_its_file_and_its_assignments(self):
        self.add_main()
        path = self.engine.home + "FTP - Main - PLS.ini"
        reply = self.engine.ask("FTP_SERVER_ACTIVE", user="helper", password="pw", serverName="Main")
        self.assertEqual(reply[2:], ("FTP_SERVER_ACTIVE", {"result": "true"}))
        reply = self.engine.ask("STOP_FTP_SERVER", user="helper", password="pw", serverName="Main")
        self.assertEqual(reply[2:], ("WARNING_TYPE", {"warningMessage": "Authentication Error (must be super admin)"}))
        reply = self.engine.ask("GET_FTP_STATUS", user="helper", password="pw", serverName="Main")
        self.assertEqual(reply[2:], ("WARNING_TYPE", {"warningMessage": "Authentication Error (must be super admin)."}))

        self.assertEqual(self.ask("DELETE_FTP_SERVER", serverName="main")[1], {"result": "true"})
        self.assertTrue(refused(self.port))
        self.assertFalse(os.path.exists(path))
        self.assertEqual(self.ask("INITIALIZE")[1]["ftpServerNameList"], "")
        self.assertEqual(self.ask("DELETE_FTP_SERVER", serverName="Main")[1], {"result": "true"})
        users = self.engine.ini("AdminServerUsers.ini")
        self.assertNotIn("main", users.get("Admin Server", "helper-FTPServers", fallback="").lower())
        self.assertNotIn("main", users.get("Admin Server", "helper-FTPUsers", fallback="").lower())
        # A new server of that name starts from nothing and is nobody's.
        self.add_main()
        reply = self.engine.ask("FTP_SERVER_ACTIVE", user="helper", password="pw", serverName="Main")
        self.assertEqual(reply[2:], ("WARNING_TYPE", {"warningMessage": NOT_YOURS}))


if __name__ == "__main__":
    unittest.main()
