"""FTP accounts made and changed over the administration protocol, and what a
real FTP client then meets; a delegated administrator kept to the accounts it
owns and the folders it was given; account import and export of both server
kinds."""

import ftplib
import os
import shutil
import subprocess
import tempfile
import unittest

from admin_engine import WORDS, curl, parse_reply, request_body
from ftp_engine import EngineHome, free_port, read_ini
from web_engine import WebEngineHome

ENGINE = os.environ.get("TELLAR_ENGINE", "")
TIMEOUT = 20
NOT_YOURS = ("WARNING_TYPE", {"warningMessage": "Authentication Error (you must be super admin)!"})
INVALID = ("WARNING_TYPE", {"warningMessage": "Invalid input!"})


def ask(admin_port, word, admin=("root", ""), **values):
    """One request as the administrator (name, password)."""
    status, head, body, run = curl("http://127.0.0.1:%d/" % admin_port, request_body(word, admin[0], admin[1],
                                                                                     **values))
    if status != 200:
        raise AssertionError("HTTP %d %r" % (status, run.stderr))
    return parse_reply(body)


class FtpEngineCase(unittest.TestCase):
    """An engine with the FTP server "Default" and its user carol."""

    def setUp(self):
        if not (ENGINE and os.path.exists(ENGINE)):
            raise unittest.SkipTest("TELLAR_ENGINE must name the engine")
        self.tmp = tempfile.TemporaryDirectory(prefix="tellar-ftp-accounts-")
        self.files = self.tmp.name + "/files/"
        self.outside = self.tmp.name + "/outside/"
        os.makedirs(self.files)
        os.makedirs(self.outside)
        os.makedirs(self.tmp.name + "/home")
        with open(self.files + "hello.txt", "w") as f:
            f.write("hello from tellar\n")
        self.engine = EngineHome(ENGINE, {"carol": dict(password="cpw", home=self.files,
                                                        folders=[("gplcmdri", self.files)])},
                                 home=self.tmp.name + "/home")
        self.engine.start()

    def tearDown(self):
        self.engine.cleanup()
        self.tmp.cleanup()

    def ask(self, word, admin=("root", ""), **values):
        if "serverName" in (WORDS[word][0] or []):
            values.setdefault("serverName", "Default")
        return ask(self.engine.admin_port, word, admin, **values)

    def result(self, word, **values):
        reply_word, fields = self.ask(word, **values)
        self.assertEqual(reply_word, word, fields)
        return fields["result"]

    def ftp(self, login, path=""):
        return subprocess.run(["curl", "-sS", "--max-time", str(TIMEOUT), "ftp://%s@127.0.0.1:%d/%s"
                               % (login, self.engine.ftp_port, path)],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT + 10)

    def rights(self, **flags):
        names = ("cdChecked", "createChecked", "deleteChecked", "inheritChecked", "listChecked", "downloadChecked",
                 "removeChecked", "uploadChecked")
        return {name: flags.get(name, "false") for name in names}


@unittest.skipUnless(shutil.which("curl"), "curl is not installed")
class FtpAccountWords(FtpEngineCase):

    def test_new_user_with_folder_home_rights_and_password(self):
        self.assertEqual(self.result("ADD_NEW_FTP_USER", userName="bob", password="pw"), "true")
        for name, password in (("BOB", "x"), ("", "pw"), ("two words", "pw"), ("a/b", "pw"), ("nopass", "")):
            self.assertEqual(self.result("ADD_NEW_FTP_USER", userName=name, password=password), "false", name)
        self.assertEqual(self.result("ADD_FTP_FOLDER", userOrGroupName="bob", path=self.files), "true")
        self.assertEqual(self.result("ADD_FTP_FOLDER", userOrGroupName="bob", path=self.files), "false")
        self.assertEqual(self.result("ADD_FTP_FOLDER", userOrGroupName="nobody", path=self.files), "false")
        self.assertEqual(self.result("SET_FTP_HOME_DIR", userOrGroupName="bob", path=self.files), "true")
        self.assertEqual(self.ask("GET_FTP_ALL_PATHS", userOrGroupName="bob")[1], {"pathList": self.files})

        listing = self.ftp("bob:pw")
        self.assertEqual(listing.returncode, 0, listing.stderr)
        self.assertIn(b"hello.txt", listing.stdout)
        self.assertEqual(self.ftp("bob:pw", "hello.txt").stdout, b"hello from tellar\n")
        _, flags = self.ask("GET_FTP_PERMISSION_DATA", userOrGroupName="bob", path=self.files)
        self.assertEqual(flags, dict(self.rights(cdChecked="true", inheritChecked="true", listChecked="true",
                                                 downloadChecked="true"), homeFolderChecked="true"))

        # Without the download right the listing still works and RETR fails.
        self.assertEqual(self.result("SET_FTP_PERMISSION_DATA", userOrGroupName="bob", path=self.files,
                                     **self.rights(cdChecked="true", listChecked="true", inheritChecked="true")),
                         "true")
        self.assertIn(b"hello.txt", self.ftp("bob:pw").stdout)
        retr = self.ftp("bob:pw", "hello.txt")
        self.assertNotEqual(retr.returncode, 0)
        self.assertNotIn(b"hello from tellar", retr.stdout)

        # A new password: the old one fails at once.
        self.assertEqual(self.result("SET_FTP_PASSWORD", userName="bob", password="new"), "true")
        self.assertEqual(self.result("SET_FTP_PASSWORD", userName="bob", password=""), "false")
        self.assertEqual(self.ftp("bob:pw").returncode, 67)
        self.assertEqual(self.ftp("bob:new").returncode, 0)

        self.assertEqual(self.result("DELETE_FTP_FOLDER", userName="bob", path=self.files), "true")
        self.assertEqual(self.result("DELETE_FTP_FOLDER", userName="bob", path=self.files), "false")
        self.assertEqual(self.ask("GET_FTP_ALL_PATHS", userOrGroupName="bob")[1], {"pathList": ""})
        self.assertEqual(self.result("DELETE_FTP_USER", userName="bob"), "true")
        self.assertEqual(self.result("DELETE_FTP_USER", userName="bob"), "false")
        self.assertEqual(self.ftp("bob:new").returncode, 67)

    def test_groups_membership_and_the_built_in_group(self):
        self.assertEqual(self.result("ADD_FTP_GROUP", groupName="staff"), "true")
        self.assertEqual(self.result("ADD_FTP_GROUP", groupName="STAFF"), "false")
        self.assertEqual(self.result("ADD_FTP_GROUP", groupName="carol"), "false")
        self.assertEqual(self.result("ADD_NEW_FTP_USER", userName="staff", password="pw"), "false")
        self.assertEqual(self.result("ADD_NEW_FTP_USER", userName="bob", password="pw", groupName="staff"), "true")
        self.assertEqual(self.result("SET_GROUP_OF_FTP_USER", userName="carol", groupName="Staff"), "true")
        self.assertEqual(self.result("SET_GROUP_OF_FTP_USER", userName="carol", groupName="nogroup"), "false")
        _, lists = self.ask("GET_FTP_GROUP_LIST")
        self.assertEqual(sorted(lists["groupNameList"].split(",")), ["\"All Others\"", "staff"])
        self.assertIn('"bob,staff"', lists["userNameList"])
        self.assertIn('"carol,Staff"', lists["userNameList"])
        for name in ("All Others", "all others", "ALL OTHERS", "nogroup"):
            self.assertEqual(self.result("DELETE_FTP_GROUP", groupName=name), "false", name)
        self.assertEqual(self.result("DELETE_FTP_GROUP", groupName="staff"), "true")
        self.assertEqual(self.ask("GET_FTP_GROUP_LIST")[1], {"userNameList": "", "groupNameList": "\"All Others\""})
        self.assertEqual(self.ftp("carol:cpw").returncode, 67)

    def session(self, user, password):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.engine.ftp_port, timeout=TIMEOUT)
        self.addCleanup(ftp.close)
        ftp.login(user, password)
        self.assertIn("hello.txt", ftp.nlst())
        return ftp

    def assertClosed(self, ftp, who):
        # The engine closes the control connection: end of stream, then
        # every command fails.
        try:
            self.assertEqual(ftp.sock.recv(512), b"", who)
        except ConnectionResetError:
            pass
        with self.assertRaises((EOFError, OSError, ftplib.Error), msg=who):
            ftp.nlst()

    def test_deleted_accounts_lose_their_open_sessions(self):
        self.assertEqual(self.result("ADD_FTP_GROUP", groupName="staff"), "true")
        self.assertEqual(self.result("ADD_NEW_FTP_USER", userName="bob", password="pw", groupName="staff"), "true")
        self.assertEqual(self.result("ADD_FTP_FOLDER", userOrGroupName="bob", path=self.files), "true")
        self.assertEqual(self.result("SET_FTP_HOME_DIR", userOrGroupName="bob", path=self.files), "true")
        carol = [self.session("carol", "cpw"), self.session("CAROL", "cpw")]
        bob = self.session("bob", "pw")

        self.assertEqual(self.result("DELETE_FTP_USER", userName="Carol"), "true")
        for i, ftp in enumerate(carol):
            self.assertClosed(ftp, "carol %d" % i)
        # Another account's session goes on; the deleted one cannot come back.
        self.assertIn("hello.txt", bob.nlst())
        with self.assertRaises(ftplib.error_perm):
            self.session("carol", "cpw")

        # A group goes with its members, and so do their sessions.
        self.assertEqual(self.result("DELETE_FTP_GROUP", groupName="staff"), "true")
        self.assertClosed(bob, "bob")

    def test_limits_quotas_speeds_and_numbers_that_do_not_convert(self):
        self.assertEqual(self.result("ADD_NEW_FTP_USER", userName="bob", password="pw"), "true")
        good = dict(userOrGroupName="bob", maxAccountConnections="3", maxIPConnections="2", idleTimout="600",
                    userRation="0.5", usageQuota=" 5 ", maximumQuota="3000000", changePasswordEnabled="true")
        self.assertEqual(self.result("SET_FTP_PERMISSION_VALUES", **good), "true")
        expected = dict(maxAccountConnections="3", maxIPConnections="2", idleTimout="600", userRation="0.5",
                        usageQuota="5242880", maximumQuota=str(3000000 * 1048576), changePasswordEnabled="true")
        self.assertEqual(self.ask("GET_FTP_PERMISSION_VALUES", userOrGroupName="bob")[1], expected)
        # An empty used quota keeps the stored bytes.
        self.assertEqual(self.result("SET_FTP_PERMISSION_VALUES", **dict(good, usageQuota=" ")), "true")
        self.assertEqual(self.ask("GET_FTP_PERMISSION_VALUES", userOrGroupName="bob")[1], expected)
        for bad in (dict(userRation="abc"), dict(userRation="-1"), dict(userRation="inf"), dict(usageQuota="x"),
                    dict(maximumQuota="99999999999999"), dict(maxAccountConnections="-1"),
                    dict(maxIPConnections="1e3"), dict(idleTimout="99999999999"), dict(idleTimout="")):
            values = dict(good)
            values.update(usageQuota="1", maximumQuota="1")
            values.update(bad)
            self.assertEqual(self.ask("SET_FTP_PERMISSION_VALUES", **values), INVALID, bad)
            self.assertEqual(self.ask("GET_FTP_PERMISSION_VALUES", userOrGroupName="bob")[1], expected, bad)
        self.assertEqual(self.ask("SET_FTP_PERMISSION_VALUES", **dict(good, userOrGroupName="nobody")), NOT_YOURS)

        self.assertEqual(self.result("SET_FTP_SPEED_OPTIONS", userOrGroupName="bob", downloadLimit="5000000000",
                                     uploadLimit="2048"), "true")
        speeds = {"downloadLimit": "5000000000", "uploadLimit": "2048"}
        self.assertEqual(self.ask("GET_FTP_SPEED_OPTIONS", userOrGroupName="bob")[1], speeds)
        for bad in (dict(downloadLimit="abc"), dict(uploadLimit="-5"), dict(uploadLimit="99999999999999999999")):
            values = dict(downloadLimit="1", uploadLimit="1")
            values.update(bad)
            self.assertEqual(self.ask("SET_FTP_SPEED_OPTIONS", userOrGroupName="bob", **values), INVALID, bad)
            self.assertEqual(self.ask("GET_FTP_SPEED_OPTIONS", userOrGroupName="bob")[1], speeds, bad)

    def test_import_and_export_round_trip(self):
        self.assertEqual(self.result("ADD_FTP_GROUP", groupName="staff"), "true")
        self.assertEqual(self.result("ADD_FTP_GROUP", groupName="other"), "true")
        for name in ("ann", "bob"):
            self.assertEqual(self.result("ADD_NEW_FTP_USER", userName=name, password=name + " pw", groupName="staff"),
                             "true")
        self.assertEqual(self.result("ADD_FTP_FOLDER", userOrGroupName="ann", path=self.files), "true")
        self.assertEqual(self.result("ADD_NEW_FTP_USER", userName="carl", password="c", groupName="other"), "true")
        _, exported = self.ask("EXPORT_FTP_USER_DATA", userOrGroupName="staff")
        text = exported["userDataList"]
        self.assertEqual(text, "ann ann pw\r\nbob bob pw\r\n")
        self.assertEqual(self.ask("IMPORT_FTP_USER_DATA", userOrGroupName="staff", userDataList=text)[1],
                         {"result": "true", "errorMessage": ""})
        self.assertEqual(self.ask("EXPORT_FTP_USER_DATA", userOrGroupName="staff")[1]["userDataList"], text)
        self.assertEqual(self.ask("GET_FTP_ALL_PATHS", userOrGroupName="ann")[1], {"pathList": self.files})

        for refused, error in (("ann x\r\nnew", 'Password missing for user "new". Error in line: 2'),
                               ("dan d\r\ncarl c", 'Username "carl" already exists in another group! Error in line: 2'),
                               ("d.x pw", 'Username cannot include "-*/. (space)". Error in line: 1')):
            self.assertEqual(self.ask("IMPORT_FTP_USER_DATA", userOrGroupName="staff", userDataList=refused)[1],
                             {"result": "false", "errorMessage": error})
            self.assertEqual(self.ask("EXPORT_FTP_USER_DATA", userOrGroupName="staff")[1]["userDataList"], text)

        # The group becomes the text: bob leaves, ann keeps her password, eve comes.
        self.assertEqual(self.ask("IMPORT_FTP_USER_DATA", userOrGroupName="staff", userDataList="ann\r\neve e")[1],
                         {"result": "true", "errorMessage": ""})
        self.assertEqual(self.ask("EXPORT_FTP_USER_DATA", userOrGroupName="staff")[1]["userDataList"],
                         "ann ann pw\r\neve e\r\n")
        self.assertEqual(self.ftp("bob:bob%20pw").returncode, 67)


@unittest.skipUnless(shutil.which("curl"), "curl is not installed")
class DelegatedFtpAdministrator(FtpEngineCase):
    def alice(self, word, **values):
        return self.ask(word, ("alice", "alice-pw"), **values)

    def count(self):
        users = read_ini(self.engine.home + "AdminServerUsers.ini")
        return users.get("Admin Server", "alice-FTPServers").lower()

    def test_only_owned_accounts_and_given_folders(self):
        self.assertEqual(self.result("ADD_ADMIN_USER", adminUsername="alice", adminPassword="alice-pw"), "true")
        self.assertEqual(self.result("SET_ADMIN_SETTINGS", adminUsername="alice", adminAssociatedFTPServers="Default",
                                     adminAssociatedWebDomains="", adminIsSuper="false", adminFTPUsersCount="2"),
                         "true")
        self.assertEqual(self.result("SET_ADMIN_FOLDERS", adminUsername="alice", adminFolders=self.files), "true")
        self.assertEqual(self.result("ADD_FTP_GROUP", groupName="rootgroup"), "true")
        self.assertEqual(self.result("ADD_NEW_FTP_USER", userName="carl", password="c", groupName="rootgroup"),
                         "true")
        self.assertEqual(self.result("ADD_FTP_FOLDER", userOrGroupName="carl", path=self.files), "true")

        # Accounts alice does not own: refused, and nothing changes.
        for word, values in (("SET_FTP_PASSWORD", dict(userName="carl", password="x")),
                             ("DELETE_FTP_USER", dict(userName="carol")),
                             ("DELETE_FTP_GROUP", dict(groupName="rootgroup")),
                             ("SET_GROUP_OF_FTP_USER", dict(userName="carol", groupName="All Others")),
                             ("GET_FTP_ALL_PATHS", dict(userOrGroupName="carol")),
                             ("DELETE_FTP_FOLDER", dict(userName="carl", path=self.files)),
                             ("DELETE_FTP_FOLDER", dict(userName="carol", path=self.files)),
                             ("SET_FTP_HOME_DIR", dict(userOrGroupName="carol", path=self.files)),
                             ("GET_FTP_PERMISSION_DATA", dict(userOrGroupName="carol", path=self.files)),
                             ("SET_FTP_PERMISSION_DATA", dict(userOrGroupName="carol", path=self.files)),
                             ("GET_FTP_PERMISSION_VALUES", dict(userOrGroupName="carl")),
                             ("SET_FTP_PERMISSION_VALUES", dict(userOrGroupName="carl")),
                             ("GET_FTP_SPEED_OPTIONS", dict(userOrGroupName="carl")),
                             ("SET_FTP_SPEED_OPTIONS", dict(userOrGroupName="carl", downloadLimit="1", uploadLimit="1")),
                             ("ADD_NEW_FTP_USER", dict(userName="x", password="x", groupName="rootgroup")),
                             ("EXPORT_FTP_USER_DATA", dict(userOrGroupName="rootgroup")),
                             ("IMPORT_FTP_USER_DATA", dict(userOrGroupName="rootgroup", userDataList="carl c"))):
            self.assertEqual(self.alice(word, **values), NOT_YOURS, word)
        self.assertEqual(self.ftp("carl:c").returncode, 0)
        self.assertEqual(self.ftp("carol:cpw").returncode, 0)

        # Its own user, inside its folders only.
        self.assertEqual(self.alice("ADD_NEW_FTP_USER", userName="dave", password="d"),
                         ("ADD_NEW_FTP_USER", {"result": "true"}))
        self.assertEqual(self.count(), "default*2")
        for word, values in (("ADD_FTP_FOLDER", dict(userOrGroupName="dave", path=self.outside)),
                             ("SET_FTP_HOME_DIR", dict(userOrGroupName="dave", path=self.outside)),
                             ("SET_FTP_PERMISSION_DATA", dict(userOrGroupName="dave", path=self.outside)),
                             ("ADD_FTP_FOLDER", dict(userOrGroupName="dave", path=self.files + "../outside/")),
                             ("ADD_FTP_FOLDER", dict(userOrGroupName="dave", path=self.tmp.name + "/missing/"))):
            self.assertEqual(self.alice(word, **values), NOT_YOURS, values)
        self.assertEqual(self.alice("ADD_FTP_FOLDER", userOrGroupName="dave", path=self.files),
                         ("ADD_FTP_FOLDER", {"result": "true"}))
        self.assertEqual(self.alice("SET_FTP_HOME_DIR", userOrGroupName="dave", path=self.files),
                         ("SET_FTP_HOME_DIR", {"result": "true"}))
        self.assertIn(b"hello.txt", self.ftp("dave:d").stdout)
        self.assertEqual(self.alice("GET_FTP_GROUP_LIST"),
                         ("GET_FTP_GROUP_LIST", {"userNameList": '"dave,""All Others"""', "groupNameList": '"All Others"'}))

        # Export keeps alice's own lines only; importing it back changes nothing.
        _, exported = self.alice("EXPORT_FTP_USER_DATA", userOrGroupName="All Others")
        self.assertEqual(exported, {"userDataList": "dave d\r\n"})
        self.assertEqual(self.alice("IMPORT_FTP_USER_DATA", userOrGroupName="All Others", userDataList="dave d\r\n"),
                         ("IMPORT_FTP_USER_DATA", {"result": "true", "errorMessage": ""}))
        self.assertEqual(self.ftp("carol:cpw").returncode, 0)
        self.assertEqual(self.count(), "default*2")
        self.assertEqual(self.alice("IMPORT_FTP_USER_DATA", userOrGroupName="All Others",
                                    userDataList="dave d\r\ncarl c")[1],
                         {"result": "false", "errorMessage": "Username carl was already created by another admin user!"})
        self.assertEqual(self.alice("IMPORT_FTP_USER_DATA", userOrGroupName="All Others",
                                    userDataList="dave d\r\nerin e\r\nfred f")[1],
                         {"result": "false", "errorMessage":
                          "Maximum number of FTP users for the admin user alice (2) cannot be exceeded."})
        self.assertEqual(self.ftp("erin:e").returncode, 67)

        # The limit: two users; deleting lowers the owner's count, never below 1.
        self.assertEqual(self.alice("ADD_NEW_FTP_USER", userName="erin", password="e"),
                         ("ADD_NEW_FTP_USER", {"result": "true"}))
        self.assertEqual(self.count(), "default*3")
        self.assertEqual(self.alice("ADD_NEW_FTP_USER", userName="fred", password="f"),
                         ("WARNING_TYPE", {"warningMessage": "No more users for this admin user!"}))
        self.assertEqual(self.result("DELETE_FTP_USER", userName="carl"), "true")
        self.assertEqual(self.count(), "default*3")
        self.assertEqual(self.alice("DELETE_FTP_USER", userName="erin"), ("DELETE_FTP_USER", {"result": "true"}))
        self.assertEqual(self.result("DELETE_FTP_USER", userName="dave"), "true")
        self.assertEqual(self.count(), "default*1")
        self.assertEqual(self.alice("GET_FTP_GROUP_LIST")[1]["userNameList"], "")


@unittest.skipUnless(shutil.which("curl"), "curl is not installed")
class WebAccountTransfer(unittest.TestCase):
    def setUp(self):
        if not (ENGINE and os.path.exists(ENGINE)):
            raise unittest.SkipTest("TELLAR_ENGINE must name the engine")
        self.engine = WebEngineHome(ENGINE, {"Default": dict(plain=free_port(), tls=free_port())})
        self.engine.start([self.engine.admin_port])

    def tearDown(self):
        self.engine.cleanup()

    def ask(self, word, admin=("root", ""), **values):
        for field in ("serverName", "domainName"):
            if field in (WORDS[word][0] or []):
                values.setdefault(field, "Default")
        return ask(self.engine.admin_port, word, admin, **values)

    def test_round_trip_and_the_domain_pair(self):
        self.assertEqual(self.ask("IMPORT_HTTP_USER_DATA", userOrGroupName="All Others",
                                  userDataList="ann ann pw\r\nbob b")[1], {"result": "true", "errorMessage": ""})
        text = self.ask("EXPORT_HTTP_USER_DATA", userOrGroupName="All Others")[1]["userDataList"]
        self.assertIn("ann ann pw\r\n", text)
        self.assertIn("Guest", text)
        self.assertEqual(self.ask("IMPORT_HTTP_USER_DATA", userOrGroupName="All Others", userDataList=text)[1],
                         {"result": "true", "errorMessage": ""})
        self.assertEqual(self.ask("EXPORT_HTTP_USER_DATA", userOrGroupName="All Others")[1]["userDataList"], text)
        self.assertEqual(self.ask("IMPORT_HTTP_USER_DATA", userOrGroupName="All Others",
                                  userDataList="ann\r\nnew")[1],
                         {"result": "false", "errorMessage": 'Password missing for user "new". Error in line: 2'})
        self.assertEqual(self.ask("EXPORT_HTTP_USER_DATA", userOrGroupName="All Others", domainName="nowhere.test"),
                         NOT_YOURS)

        self.assertEqual(self.ask("ADD_ADMIN_USER", adminUsername="alice", adminPassword="alice-pw")[1],
                         {"result": "true"})
        self.assertEqual(self.ask("SET_ADMIN_SETTINGS", adminUsername="alice", adminAssociatedFTPServers="",
                                  adminAssociatedWebDomains="Default*other.test", adminIsSuper="false",
                                  adminFTPUsersCount="1")[1], {"result": "true"})
        for word, values in (("EXPORT_HTTP_USER_DATA", {}), ("IMPORT_HTTP_USER_DATA", {"userDataList": "x y"})):
            self.assertEqual(self.ask(word, ("alice", "alice-pw"), userOrGroupName="All Others",
                                      **values), NOT_YOURS, word)
        self.assertEqual(self.ask("EXPORT_HTTP_USER_DATA", userOrGroupName="All Others")[1]["userDataList"], text)


if __name__ == "__main__":
    unittest.main()
