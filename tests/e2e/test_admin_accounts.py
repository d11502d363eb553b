"""Administrator accounts managed over the administration protocol: a real
engine with two FTP servers in a temporary folder, driven by curl."""

import os
import shutil
import unittest

from admin_engine import AdminEngine
from ftp_engine import free_port, write_ini

ENGINE = os.environ.get("TELLAR_ENGINE", "")
AUTH_ERROR = "Authentication Error; username and/or password wrong."
MUST_BE_SUPER = "Authentication Error (must be super admin)"


class TwoFtpServers(AdminEngine):
    """The administration server on loopback with FTP servers "Default" and
    "Second" (no web servers)."""

    def __init__(self, engine):
        super().__init__(engine)
        closed = "http://127.0.0.1:%d/" % free_port()
        write_ini(self.home + "PelliforServer.ini", [
            ("AdminServer", [("IP", "127.0.0.1"), ("Port", str(self.port)), ("SecurePort", str(self.secure_port))]),
            ("FTP Servers", [("Count", "2"), ("0", "Default"), ("1", "Second")]),
            ("HTTP Servers", [("Count", "0")]),
            ("ServerData", [("Port", str(free_port())), ("UserSetServerIP", "127.0.0.1"), ("PASVIP", "127.0.0.1"),
                            ("ServerFirstRun", "0"), ("StartServerOnNextRun", "0"),
                            ("IPGetterDirectoryURL", closed), ("IPGetterFallbackURLList", closed),
                            ("IPGetterURLList", closed)]),
        ])
        write_ini(self.home + "FTP - Second - PLS.ini", [
            ("ServerData", [("Port", str(free_port())), ("UserSetServerIP", "127.0.0.1"), ("ServerFirstRun", "0"),
                            ("StartServerOnNextRun", "0")]),
        ])

    def users_file(self):
        with open(self.home + "AdminServerUsers.ini", encoding="latin-1") as f:
            return f.read()


@unittest.skipUnless(ENGINE and shutil.which("curl"), "needs the engine and curl")
class AdminAccounts(unittest.TestCase):
    def setUp(self):
        self.engine = TwoFtpServers(ENGINE)
        self.addCleanup(self.engine.cleanup)
        self.engine.start()

    def ask(self, word, **values):
        _, _, reply_word, fields = self.engine.ask(word, **values)
        return reply_word, fields

    def result(self, word, **values):
        reply_word, fields = self.ask(word, **values)
        self.assertEqual(reply_word, word, fields)
        return fields.get("result")

    def add_alice(self, super_text="false"):
        self.assertEqual(self.result("ADD_ADMIN_USER", adminUsername="alice", adminPassword="alice-pw"), "true")
        self.assertEqual(self.result("SET_ADMIN_SETTINGS", adminUsername="alice", adminAssociatedFTPServers="Second*3",
                                     adminAssociatedWebDomains="Web*Default", adminIsSuper=super_text,
                                     adminFTPUsersCount="2"), "true")

    def test_delegated_administrator_sees_only_its_servers(self):
        _, fields = self.ask("INITIALIZE")
        self.assertEqual(sorted(fields["ftpServerNameList"].split(",")), ["Default", "Second"])
        self.add_alice()
        _, _, word, fields = self.engine.ask("INITIALIZE", user="alice", password="alice-pw")
        self.assertEqual(word, "INITIALIZE")
        self.assertEqual(fields["ftpServerNameList"], "Second")
        self.assertEqual(fields["adminIsSuper"], "false")

        word, fields = self.ask("GET_ADMIN_SETTINGS", adminUsername="ALICE")
        self.assertEqual(fields["adminAssociatedFTPServers"], "Second")
        self.assertEqual(fields["adminAssociatedWebDomains"], "Web*Default")
        self.assertEqual(sorted(fields["adminAllFTPServers"].split(",")), ["Default", "Second"])
        self.assertEqual(fields["adminIsSuper"], "false")
        self.assertEqual(fields["adminFTPUsersCount"], "2")

        # Every account word is for super administrators only.
        for word in ("ADD_ADMIN_USER", "RESET_ADMIN_PASSWORD", "REMOVE_ADMIN_USER", "GET_ADMIN_USERS",
                     "SET_ADMIN_FOLDERS", "GET_ADMIN_FOLDERS", "SET_ADMIN_SETTINGS", "GET_ADMIN_SETTINGS"):
            values = {"adminUsername": "alice"} if word != "GET_ADMIN_USERS" else {}
            if word == "SET_ADMIN_SETTINGS":
                values["adminIsSuper"] = "true"
            _, _, reply_word, fields = self.engine.ask(word, user="alice", password="alice-pw", **values)
            self.assertEqual((reply_word, fields.get("warningMessage")), ("WARNING_TYPE", MUST_BE_SUPER), word)
        _, fields = self.ask("GET_ADMIN_SETTINGS", adminUsername="alice")
        self.assertEqual(fields["adminIsSuper"], "false")

    def test_removed_account_fails_at_once_and_leaves_the_file(self):
        self.add_alice()
        self.assertIn("alice-PasswordHash", self.engine.users_file())
        self.assertEqual(self.result("REMOVE_ADMIN_USER", adminUsername="Alice"), "true")
        _, _, word, fields = self.engine.ask("CHECK_CONNECTION", user="alice", password="alice-pw")
        self.assertEqual((word, fields.get("errorMessage")), ("ERROR", AUTH_ERROR))
        self.assertNotIn("alice", self.engine.users_file().lower())
        self.assertEqual(self.result("REMOVE_ADMIN_USER", adminUsername="alice"), "false")

    def test_names_root_and_oneself(self):
        self.assertEqual(self.result("ADD_ADMIN_USER", adminUsername="bob", adminPassword="pw"), "true")
        for name, password in (("Bob", "other"), ("ROOT", "pw"), ("", "pw"), ("carol", ""), ("a,b", "pw"),
                               ("a=b", "pw"), ("[x]", "pw"), ("line\nbreak", "pw")):
            self.assertEqual(self.result("ADD_ADMIN_USER", adminUsername=name, adminPassword=password), "false",
                             repr(name))
        self.assertEqual(self.result("REMOVE_ADMIN_USER", adminUsername="ROOT"), "false")
        _, fields = self.ask("GET_ADMIN_USERS", result="ignored")
        self.assertEqual(sorted(fields["adminUsersAll"].lower().split(",")), ["bob", "root"])

        # bob made super cannot remove itself nor take its own super flag away.
        self.assertEqual(self.result("SET_ADMIN_SETTINGS", adminUsername="bob", adminIsSuper="TRUE"), "true")
        for word, values in (("REMOVE_ADMIN_USER", {"adminUsername": "BOB"}),
                             ("SET_ADMIN_SETTINGS", {"adminUsername": "bob", "adminIsSuper": "false"})):
            _, _, reply_word, fields = self.engine.ask(word, user="bob", password="pw", **values)
            self.assertEqual((reply_word, fields.get("result")), (word, "false"), word)
        _, _, word, fields = self.engine.ask("GET_ADMIN_SETTINGS", user="bob", password="pw", adminUsername="bob")
        self.assertEqual(fields["adminIsSuper"], "true")

    def test_super_flag_and_limit(self):
        self.assertEqual(self.result("ADD_ADMIN_USER", adminUsername="bob", adminPassword="pw"), "true")
        for name, text, count, super_now, limit in (("bob", "", "abc", "false", "1"),
                                                     ("bob", "yes", "7", "false", "7"),
                                                     ("bob", "True", "-3", "true", "1"),
                                                     ("bob", "FALSE", "0", "false", "0"),
                                                     ("root", "false", "5", "true", "5")):
            self.assertEqual(self.result("SET_ADMIN_SETTINGS", adminUsername=name, adminIsSuper=text,
                                         adminFTPUsersCount=count), "true")
            _, fields = self.ask("GET_ADMIN_SETTINGS", adminUsername=name)
            self.assertEqual((fields["adminIsSuper"], fields["adminFTPUsersCount"]), (super_now, limit),
                             (name, text, count))
        self.assertEqual(self.result("SET_ADMIN_SETTINGS", adminUsername="nobody", adminIsSuper="true"), "true")
        _, fields = self.ask("GET_ADMIN_USERS")
        self.assertNotIn("nobody", fields["adminUsersAll"])

    def test_reset_password_and_folders(self):
        self.add_alice()
        password = self.result("RESET_ADMIN_PASSWORD", adminUsername="ALICE")
        self.assertRegex(password, r"^[A-Za-z0-9]{16}$")
        second = self.result("RESET_ADMIN_PASSWORD", adminUsername="alice")
        self.assertNotEqual(password, second)
        _, _, word, _ = self.engine.ask("CHECK_CONNECTION", user="alice", password=second)
        self.assertEqual(word, "CHECK_CONNECTION")
        self.assertEqual(self.result("RESET_ADMIN_PASSWORD", adminUsername="nobody"), "false")
        _, _, word, _ = self.engine.ask("CHECK_CONNECTION", user="alice", password="alice-pw")
        self.assertEqual(word, "ERROR")
        self.assertNotIn(password, self.engine.users_file())

        folder = self.engine.home
        self.assertEqual(self.result("SET_ADMIN_FOLDERS", adminUsername="alice",
                                     adminFolders=folder + ",/srv/files/"), "true")
        word, fields = self.ask("GET_ADMIN_FOLDERS", adminUsername="alice")
        self.assertEqual(fields["adminUsername"], "")
        self.assertEqual(fields["adminFolders"].split(","), [folder, "/srv/files/"])
        word, fields = self.ask("GET_ADMIN_FOLDERS", adminUsername="nobody")
        self.assertEqual(fields["adminFolders"], "")


if __name__ == "__main__":
    unittest.main()
