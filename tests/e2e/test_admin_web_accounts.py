"""Web domains, accounts and folders managed over the administration
protocol of a real engine: what the engine answers, what it refuses (to a
delegated administrator, for the built-in names, for bad numbers), what it
keeps in its files, and what the running web server then does."""

import os
import shutil
import unittest

from admin_engine import WORDS, curl, parse_reply, request_body
from ftp_engine import free_port, read_ini, write_ini
from test_admin_server_life import comma_items
from web_engine import WebEngineHome, listening_ports, wait_for

ENGINE = os.environ.get("TELLAR_ENGINE", "")
NOT_YOURS = "Authentication Error (you must be super admin)!"
MUST_BE_SUPER = "Authentication Error (must be super admin)"
INVALID = "Invalid input!"
MIB = 1048576


@unittest.skipUnless(shutil.which("curl"), "curl is not installed")
class AdminWebAccounts(unittest.TestCase):
    def setUp(self):
        if not (ENGINE and os.path.exists(ENGINE)):
            raise unittest.SkipTest("TELLAR_ENGINE must name the engine")
        self.plain, self.tls = free_port(), free_port()
        self.engine = WebEngineHome(ENGINE, {"Default": dict(plain=self.plain, tls=self.tls)})
        self.home = self.engine.home
        # An account of the default domain that has counted traffic under a ratio.
        write_ini(self.home + "HTTP - Default - usersgroups.ini", [
            ("Usernames", [("UserCount", "1"), ("User0", "carl")]),
            ("carl", [("Group", "All Others"), ("UD Ratio", "0.5"), ("Upload Bytes", "100"),
                      ("Download Bytes", "200")]),
        ])
        self.engine.start([self.engine.admin_port])

    def tearDown(self):
        self.engine.cleanup()

    def ask(self, word, admin="root", admin_password="", **values):
        fields = WORDS[word][0] or []
        if "serverName" in fields:
            values.setdefault("serverName", "Default")
        if "domainName" in fields:
            values.setdefault("domainName", "Default")
        status, head, body, run = curl("http://127.0.0.1:%d/" % self.engine.admin_port,
                                       request_body(word, admin, admin_password, **values))
        self.assertEqual(status, 200, run.stderr)
        return parse_reply(body)

    def result(self, word, **values):
        reply_word, fields = self.ask(word, **values)
        self.assertEqual(reply_word, word, fields)
        return fields.get("result")

    def warning(self, word, **values):
        reply_word, fields = self.ask(word, **values)
        self.assertEqual(reply_word, "WARNING_TYPE", (word, fields))
        return fields.get("warningMessage")

    def accounts(self, domain="Default"):
        fields = self.ask("GET_HTTP_USER_GROUP_LIST", domainName=domain)[1]
        users = {}
        for pair in comma_items(fields["userNameList"]):
            name, group = comma_items(pair)
            users[name] = group
        return users, comma_items(fields["groupNameList"])

    def delegate(self, name="helper", domains="Default*example.test", folders=""):
        self.assertEqual(self.result("ADD_ADMIN_USER", adminUsername=name, adminPassword="pw"), "true")
        self.assertEqual(self.result("SET_ADMIN_SETTINGS", adminUsername=name, adminAssociatedWebDomains=domains,
                                     adminIsSuper="false", adminFTPUsersCount="1"), "true")
        if folders:
            self.assertEqual(self.result("SET_ADMIN_FOLDERS", adminUsername=name, adminFolders=folders), "true")

    # --- domains and accounts -----------------------------------------------------

    def test_domains_are_added_listed_and_removed(self):
        self.assertEqual(self.ask("GET_HTTP_DOMAIN_LIST")[1], {"domainList": "Default"})
        self.assertEqual(self.result("ADD_HTTP_DOMAIN", domainName="example.test"), "true")
        for taken_or_bad in ("EXAMPLE.test", "default", "bad/name", "a b", ""):
            self.assertEqual(self.result("ADD_HTTP_DOMAIN", domainName=taken_or_bad), "false", taken_or_bad)
        self.assertEqual(self.result("ADD_HTTP_DOMAIN", domainName="other.test"), "true")
        self.assertEqual(comma_items(self.ask("GET_HTTP_DOMAIN_LIST")[1]["domainList"]),
                         ["Default", "example.test", "other.test"])
        # A new domain comes with its accounts and a home folder.
        users, groups = self.accounts("example.test")
        self.assertEqual((users, groups), ({"Guest": "All Others"}, ["All Others"]))

        for name in ("Default", "default", "DEFAULT"):
            self.assertEqual(self.result("DELETE_HTTP_DOMAIN", domainName=name), "false", name)
        self.assertEqual(self.result("DELETE_HTTP_DOMAIN", domainName="OTHER.test"), "true")
        self.assertEqual(self.warning("DELETE_HTTP_DOMAIN", domainName="other.test"), NOT_YOURS)
        self.assertEqual(self.warning("GET_HTTP_DOMAIN_LIST", serverName="Nowhere"), NOT_YOURS)
        self.assertEqual(comma_items(self.ask("GET_HTTP_DOMAIN_LIST")[1]["domainList"]), ["Default", "example.test"])
        # Saved: the list survives a restart.
        self.engine.stop()
        self.engine.start([self.engine.admin_port])
        self.assertEqual(sorted(comma_items(self.ask("GET_HTTP_DOMAIN_LIST")[1]["domainList"])),
                         ["Default", "example.test"])

    def test_users_and_groups(self):
        self.assertEqual(self.result("ADD_HTTP_GROUP", groupName="staff"), "true")
        self.assertEqual(self.result("ADD_NEW_HTTP_USER", userName="bob", password="b-pw", groupName="staff"), "true")
        self.assertEqual(self.result("ADD_NEW_HTTP_USER", userName="ann", password="a-pw", groupName="nobody"), "true")
        # Names a user or group has (any case), and names the files cannot hold.
        for word, values in (("ADD_HTTP_GROUP", dict(groupName="STAFF")), ("ADD_HTTP_GROUP", dict(groupName="Bob")),
                             ("ADD_HTTP_GROUP", dict(groupName="all others")),
                             ("ADD_NEW_HTTP_USER", dict(userName="BOB", password="x", groupName="staff")),
                             ("ADD_NEW_HTTP_USER", dict(userName="Staff", password="x", groupName="")),
                             ("ADD_NEW_HTTP_USER", dict(userName="guest", password="x", groupName="")),
                             ("ADD_NEW_HTTP_USER", dict(userName="a/b", password="x", groupName="")),
                             ("ADD_NEW_HTTP_USER", dict(userName="[x", password="x", groupName="")),
                             ("ADD_NEW_HTTP_USER", dict(userName="", password="x", groupName="")),
                             ("ADD_HTTP_GROUP", dict(groupName="a=b"))):
            self.assertEqual(self.result(word, **values), "false", (word, values))
        users, groups = self.accounts()
        self.assertEqual(users, {"Guest": "All Others", "carl": "All Others", "bob": "staff", "ann": "All Others"})
        self.assertEqual(groups, ["All Others", "staff"])
        # Both lists as the administration program reads them: the group
        # "All Others" quoted inside its item, and the item quoted again.
        raw = self.ask("GET_HTTP_USER_GROUP_LIST")[1]["userNameList"]
        self.assertIn('"ann,""All Others"""', raw)

        self.assertEqual(self.result("SET_GROUP_OF_HTTP_USER", userName="ann", groupName="STAFF"), "true")
        self.assertEqual(self.result("SET_GROUP_OF_HTTP_USER", userName="bob", groupName="nobody"), "true")
        self.assertEqual(self.accounts()[0]["ann"].lower(), "staff")
        self.assertEqual(self.accounts()[0]["bob"], "staff")

        for name in ("Guest", "guest", "GUEST"):
            self.assertEqual(self.result("DELETE_HTTP_USER", userName=name), "false", name)
        for name in ("All Others", "all others", "ALL OTHERS"):
            self.assertEqual(self.result("DELETE_HTTP_GROUP", groupName=name), "false", name)
        self.assertEqual(self.result("DELETE_HTTP_USER", userName="BOB"), "true")
        self.assertEqual(self.result("DELETE_HTTP_GROUP", groupName="staff"), "true")
        users, groups = self.accounts()
        self.assertEqual((sorted(users), groups), (["Guest", "ann", "carl"], ["All Others"]))

    def test_limits_and_speeds(self):
        self.assertEqual(self.result("SET_HTTP_PERMISSION_VALUES", userOrGroupName="carl", maxAccountConnections="3",
                                     maxIPConnections="2", idleTimout="90", userRation="0.5", usageQuota=" 1 ",
                                     maximumQuota="8796093022207"), "true")
        values = self.ask("GET_HTTP_PERMISSION_VALUES", userOrGroupName="carl")[1]
        self.assertEqual(values, {"maxAccountConnections": "3", "maxIPConnections": "2", "idleTimout": "90",
                                  "userRation": "0.5", "usageQuota": str(MIB),
                                  "maximumQuota": str(8796093022207 * MIB)})
        # The same ratio keeps the counted bytes; a new one starts them afresh.
        carl = read_ini(self.home + "HTTP - Default - usersgroups.ini")["carl"]
        self.assertEqual((carl["Upload Bytes"], carl["Download Bytes"]), ("100", "200"))

        good = dict(userOrGroupName="carl", maxAccountConnections="3", maxIPConnections="2", idleTimout="90",
                    userRation="0.5", usageQuota="1", maximumQuota="2")
        for field, bad in (("maxAccountConnections", "x"), ("maxIPConnections", "-1"), ("idleTimout", "4294967296"),
                           ("maxAccountConnections", ""), ("userRation", "half"), ("userRation", "-0.5"),
                           ("userRation", "inf"), ("usageQuota", "1.5"), ("usageQuota", "8796093022208"),
                           ("maximumQuota", "99999999999999999999"), ("maximumQuota", "-2")):
            values = dict(good, **{field: bad})
            self.assertEqual(self.warning("SET_HTTP_PERMISSION_VALUES", **values), INVALID, (field, bad))
        self.assertEqual(self.ask("GET_HTTP_PERMISSION_VALUES", userOrGroupName="carl")[1]["maximumQuota"],
                         str(8796093022207 * MIB))

        self.assertEqual(self.result("SET_HTTP_PERMISSION_VALUES", **dict(good, userRation="0.25")), "true")
        carl = read_ini(self.home + "HTTP - Default - usersgroups.ini")["carl"]
        self.assertEqual((carl["UD Ratio"], carl["Upload Bytes"], carl["Download Bytes"]), ("0.25", "0", "0"))
        self.assertEqual(self.result("SET_HTTP_PERMISSION_VALUES", **dict(good, userOrGroupName="nobody")), "false")

        # Speeds in bytes per second, past 32 bits; a user's 0 shows its group's.
        self.assertEqual(self.result("SET_HTTP_SPEED_OPTIONS", userOrGroupName="All Others",
                                     downloadLimit="5000000000", uploadLimit="2048"), "true")
        self.assertEqual(self.ask("GET_HTTP_SPEED_OPTIONS", userOrGroupName="carl")[1],
                         {"downloadLimit": "5000000000", "uploadLimit": "2048"})
        for down, up in (("fast", "1"), ("1", " 2"), ("-1", "1"), ("1", "99999999999999999999")):
            self.assertEqual(self.warning("SET_HTTP_SPEED_OPTIONS", userOrGroupName="carl", downloadLimit=down,
                                          uploadLimit=up), INVALID, (down, up))
        self.assertEqual(self.ask("GET_HTTP_SPEED_OPTIONS", userOrGroupName="carl")[1],
                         {"downloadLimit": "5000000000", "uploadLimit": "2048"})

    def test_a_delegated_administrator_stays_in_its_domains(self):
        self.assertEqual(self.result("ADD_HTTP_DOMAIN", domainName="example.test"), "true")
        self.assertEqual(self.result("ADD_HTTP_DOMAIN", domainName="other.test"), "true")
        self.delegate()
        me = dict(admin="helper", admin_password="pw")
        self.assertEqual(self.ask("GET_HTTP_DOMAIN_LIST", **me)[1], {"domainList": "example.test"})
        mine = dict(me, domainName="example.test")
        self.assertEqual(self.result("ADD_HTTP_GROUP", groupName="team", **mine), "true")
        self.assertEqual(self.result("ADD_NEW_HTTP_USER", userName="dan", password="pw", groupName="team", **mine),
                         "true")
        self.assertEqual(self.result("ADD_NEW_HTTP_USER", userName="eve", password="pw", groupName="", **mine), "true")
        self.assertEqual(self.result("ADD_NEW_HTTP_USER", userName="dan", password="pw", groupName="", domainName="Default"),
                         "true")

        for domain in ("Default", "other.test", "missing.test"):
            theirs = dict(me, domainName=domain)
            for word, values in (("GET_HTTP_USER_GROUP_LIST", {}),
                                 ("ADD_NEW_HTTP_USER", dict(userName="x", password="pw", groupName="")),
                                 ("SET_HTTP_PASSWORD", dict(userName="dan", password="pw2")),
                                 ("DELETE_HTTP_USER", dict(userName="dan")),
                                 ("ADD_HTTP_GROUP", dict(groupName="g")),
                                 ("DELETE_HTTP_GROUP", dict(groupName="All Others")),
                                 ("SET_GROUP_OF_HTTP_USER", dict(userName="dan", groupName="All Others")),
                                 ("GET_HTTP_PERMISSION_VALUES", dict(userOrGroupName="dan")),
                                 ("SET_HTTP_PERMISSION_VALUES", dict(userOrGroupName="dan", maxAccountConnections="1",
                                                                    maxIPConnections="1", idleTimout="1",
                                                                    userRation="0", usageQuota="0",
                                                                    maximumQuota="0")),
                                 ("GET_HTTP_SPEED_OPTIONS", dict(userOrGroupName="dan")),
                                 ("SET_HTTP_SPEED_OPTIONS", dict(userOrGroupName="dan", downloadLimit="1",
                                                                uploadLimit="1"))):
                self.assertEqual(self.warning(word, **dict(theirs, **values)), NOT_YOURS, (domain, word))
        for word in ("ADD_HTTP_DOMAIN", "DELETE_HTTP_DOMAIN"):
            self.assertEqual(self.warning(word, domainName="example.test", **me), MUST_BE_SUPER, word)
        self.assertEqual(self.warning("GET_HTTP_DOMAIN_LIST", serverName="Other", **me), NOT_YOURS)
        # Nothing of the refused requests happened on the default domain.
        self.assertEqual(sorted(self.accounts("Default")[0]), ["Guest", "carl", "dan"])
        self.assertEqual(self.accounts("Default")[1], ["All Others"])
        # On its own domain it does everything.
        self.assertEqual(self.result("SET_GROUP_OF_HTTP_USER", userName="eve", groupName="team", **mine), "true")
        self.assertEqual(self.result("DELETE_HTTP_USER", userName="dan", **mine), "true")
        self.assertEqual(self.result("DELETE_HTTP_GROUP", groupName="team", **mine), "true")
        self.assertEqual(sorted(self.accounts("example.test")[0]), ["Guest", "eve"])


if __name__ == "__main__":
    unittest.main()
