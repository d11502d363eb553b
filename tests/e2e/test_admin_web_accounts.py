"""Web domains, accounts and folders managed over the administration
protocol of a real engine: what the engine answers, what it refuses (to a
delegated administrator, for the built-in names, for bad numbers), what it
keeps in its files, and what the running web server then does."""

import hashlib
import os
import re
import shutil
import tempfile
import unittest

from admin_engine import WORDS, curl, parse_reply, request_body
from ftp_engine import free_port, make_certificate, read_ini, write_ini
from test_admin_server_life import comma_items
from web_engine import WebEngineHome, exchange, listening_ports, wait_for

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
        self.certs = tempfile.TemporaryDirectory(prefix="tellar-certs-")
        self.addCleanup(self.certs.cleanup)
        made = make_certificate(self.certs.name + "/")
        encryption = [("CertFile", made[0]), ("PrivateKey", made[1])] if made and made[2].returncode == 0 else []
        self.engine = WebEngineHome(ENGINE, {"Default": dict(plain=self.plain, tls=self.tls, encryption=encryption)})
        self.home = self.engine.home
        self.has_tls = bool(encryption)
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

    def test_passwords(self):
        self.assertEqual(self.result("ADD_NEW_HTTP_USER", userName="bob", password="old", groupName=""), "true")
        self.assertEqual(self.result("SET_HTTP_PASSWORD", userName="bob", password="new"), "true")
        self.assertEqual(self.result("SET_HTTP_PASSWORD", userName="nobody", password="new"), "true")
        # A byte the stored (inverted) form would turn into a line break.
        self.assertEqual(self.warning("SET_HTTP_PASSWORD", userName="bob", password="x\U000A0000"), INVALID)
        root = self.home + "PLRoot/"
        self.assertTrue(wait_for(lambda: os.path.isdir(root) and self.plain in listening_ports()))
        # The password reaches the running server: the right one verifies.
        self.assertEqual(self.result("SET_HTTP_AUTHORIZATION", path=root, requireAuthorization="true"), "true")
        self.assertEqual(self.result("ASSIGN_USER_GROUP_TO_HTTP_FOLDER", path=root, isGroup="false",
                                     userOrGroupName="bob"), "true")
        url = "http://127.0.0.1:%d/" % self.plain
        self.assertEqual(curl(url, extra=["-u", "bob:old"])[0], 401)
        self.assertEqual(curl(url, extra=["-u", "bob:new"])[0], 200)

    def test_limits_and_speeds(self):
        self.assertEqual(self.result("SET_HTTP_PERMISSION_VALUES", userOrGroupName="carl", maxAccountConnections="3",
                                     maxIPConnections="2", idleTimout="90", userRation="0.5", usageQuota=" 1 ",
                                     maximumQuota="8796093022207"), "true")
        values = self.ask("GET_HTTP_PERMISSION_VALUES", userOrGroupName="carl")[1]
        self.assertEqual(values, {"maxAccountConnections": "3", "maxIPConnections": "2", "idleTimout": "90",
                                  "userRation": "0.5", "usageQuota": str(MIB),
                                  "maximumQuota": str(8796093022207 * MIB)})
        # An empty used quota keeps the stored bytes.
        self.assertEqual(self.result("SET_HTTP_PERMISSION_VALUES", userOrGroupName="carl", maxAccountConnections="3",
                                     maxIPConnections="2", idleTimout="90", userRation="0.5", usageQuota="",
                                     maximumQuota="8796093022207"), "true")
        self.assertEqual(self.ask("GET_HTTP_PERMISSION_VALUES", userOrGroupName="carl")[1]["usageQuota"], str(MIB))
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

    def test_a_deleted_domain_leaves_every_assignment(self):
        for name in ("example.test", "other.test"):
            self.assertEqual(self.result("ADD_HTTP_DOMAIN", domainName=name), "true")
        self.delegate(domains="Default*example.test,Default*other.test")
        self.delegate(name="second", domains="Default*EXAMPLE.test")
        self.assertEqual(self.result("DELETE_HTTP_DOMAIN", domainName="example.TEST"), "true")
        for name, left in (("helper", "Default*other.test"), ("second", "")):
            settings = self.ask("GET_ADMIN_SETTINGS", adminUsername=name)[1]
            self.assertEqual(settings.get("adminAssociatedWebDomains", ""), left, name)
        # Saved at once, and a new domain of the same name is nobody's.
        users = read_ini(self.home + "AdminServerUsers.ini")
        self.assertEqual(users.get("Admin Server", "helper-HTTPDomains"), "Default*other.test")
        self.assertNotIn("example", users.get("Admin Server", "second-HTTPDomains", fallback="").lower())
        self.assertEqual(self.result("ADD_HTTP_DOMAIN", domainName="example.test"), "true")
        self.assertEqual(self.ask("GET_HTTP_DOMAIN_LIST", admin="helper", admin_password="pw")[1],
                         {"domainList": "other.test"})
        self.assertEqual(self.warning("GET_HTTP_USER_GROUP_LIST", domainName="example.test", admin="second",
                                      admin_password="pw"), NOT_YOURS)

    # --- folders ------------------------------------------------------------------

    def fetch(self, path, host="example.test", login=None, secure=False):
        url = "%s://127.0.0.1:%d%s" % ("https" if secure else "http", self.tls if secure else self.plain, path)
        extra = ["-H", "Host: " + host] + (["-u", login] if login else [])
        status, _, body, _ = curl(url, extra=extra)
        return status, body

    def test_a_protected_folder_of_a_new_domain(self):
        site = self.home + "site/"
        other = self.home + "other/"
        for folder, text in ((site, "the example site"), (other, "another folder")):
            os.makedirs(folder)
            with open(folder + "hello.txt", "w") as f:
                f.write(text)
        ports = [self.plain] + ([self.tls] if self.has_tls else [])
        self.assertTrue(wait_for(lambda: set(ports) <= listening_ports()))
        domain = dict(domainName="example.test")
        self.assertEqual(self.result("ADD_HTTP_DOMAIN", **domain), "true")
        default_home = self.ask("GET_HTTP_HOME_DIR", **domain)[1]["httpHomeFolder"]
        self.assertEqual(self.result("ADD_HTTP_FOLDER", path=site, **domain), "true")
        for taken_or_bad in (site, site.rstrip("/"), "relative/folder", "", self.home + "a*b/"):
            self.assertEqual(self.result("ADD_HTTP_FOLDER", path=taken_or_bad, **domain), "false", taken_or_bad)
        self.assertEqual(self.result("ADD_HTTP_FOLDER", path=other, **domain), "true")
        self.assertEqual(comma_items(self.ask("GET_HTTP_ALL_PATHS", **domain)[1]["pathList"]),
                         [default_home, site, other])
        # Folders outside the home folder are served as virtual folders.
        self.assertEqual(self.fetch("/%3Eother/hello.txt"), (200, b"another folder"))
        self.assertEqual(self.fetch("/%3Esite/hello.txt"), (200, b"the example site"))

        self.assertEqual(self.result("SET_HTTP_AUTHORIZATION", path=site, requireAuthorization="TRUE", **domain), "true")
        self.assertEqual(self.result("ADD_NEW_HTTP_USER", userName="bob", password="pw", groupName="", **domain),
                         "true")
        self.assertEqual(self.result("ADD_HTTP_GROUP", groupName="team", **domain), "true")
        assign = dict(path=site, isGroup="false", userOrGroupName="bob", **domain)
        self.assertEqual(self.result("ASSIGN_USER_GROUP_TO_HTTP_FOLDER", **assign), "true")
        self.assertEqual(self.result("ASSIGN_USER_GROUP_TO_HTTP_FOLDER", **assign), "false")
        for name, is_group in (("bob", "true"), ("team", "false"), ("nobody", "false")):
            self.assertEqual(self.result("ASSIGN_USER_GROUP_TO_HTTP_FOLDER", **dict(assign, userOrGroupName=name,
                                                                                   isGroup=is_group)),
                             "false", name)
        self.assertEqual(self.result("ASSIGN_USER_GROUP_TO_HTTP_FOLDER", **dict(assign, userOrGroupName="team",
                                                                               isGroup="true")), "true")
        self.assertEqual(self.ask("GET_HTTP_FOLDER_OPTIONS", path=site, **domain)[1],
                         {"result": "true", "homeFolderChecked": "false", "requireAuthorization": "true",
                          "userNameList": "bob", "groupNameList": "team"})
        self.assertEqual(self.ask("GET_HTTP_FOLDER_OPTIONS", path=other, **domain)[1],
                         {"result": "true", "homeFolderChecked": "false", "requireAuthorization": "false",
                          "userNameList": "Guest", "groupNameList": ""})
        self.assertEqual(self.warning("GET_HTTP_FOLDER_OPTIONS", path=self.home + "none/", **domain), NOT_YOURS)
        rights = self.ask("GET_HTTP_PERMISSION_DATA", path=site + "hello.txt", userName="bob", **domain)[1]
        self.assertEqual(rights, {"result": "true", "uploadChecked": "false", "deleteChecked": "false",
                                  "downloadChecked": "true", "createChecked": "false", "removeChecked": "false",
                                  "inheritChecked": "true", "listChecked": "true"})
        none = self.ask("GET_HTTP_PERMISSION_DATA", path=self.home, userName="bob", **domain)[1]
        self.assertEqual(none, dict({k: "" for k in rights}, result="false"))

        self.assertEqual(self.fetch("/%3Esite/hello.txt")[0], 401)
        self.assertEqual(self.fetch("/%3Esite/hello.txt", login="bob:pw"), (200, b"the example site"))
        self.assertEqual(self.result("SET_HTTP_HOME_DIR", path=site, homeFolderChecked="true", **domain), "true")
        self.assertEqual(self.ask("GET_HTTP_HOME_DIR", **domain)[1], {"httpHomeFolder": site})
        self.assertEqual(self.ask("GET_HTTP_FOLDER_OPTIONS", path=site, **domain)[1]["homeFolderChecked"], "true")

        # The running servers, plain and TLS, serve the new home folder of
        # the domain to bob alone; the default domain stays as it was.
        for secure in (False, True) if self.has_tls else (False,):
            self.assertEqual(self.fetch("/hello.txt", secure=secure)[0], 401, secure)
            self.assertEqual(self.fetch("/hello.txt", login="bob:wrong", secure=secure)[0], 401, secure)
            self.assertEqual(self.fetch("/hello.txt", login="bob:pw", secure=secure), (200, b"the example site"),
                             secure)
        self.assertNotEqual(self.fetch("/hello.txt", host="127.0.0.1")[0], 200)

        self.assertEqual(self.result("SET_HTTP_PERMISSION_DATA", path=site, userName="bob", **domain), "true")
        self.assertEqual(self.ask("GET_HTTP_PERMISSION_DATA", path=site, userName="bob", **domain)[1],
                         {"result": "true", "uploadChecked": "false", "deleteChecked": "false",
                          "downloadChecked": "false", "createChecked": "false", "removeChecked": "false",
                          "inheritChecked": "false", "listChecked": "false"})
        self.assertNotEqual(self.fetch("/hello.txt", login="bob:pw")[0], 200)
        self.assertEqual(self.result("SET_HTTP_PERMISSION_DATA", path=site, userName="bob", downloadChecked="true",
                                     **domain), "true")
        self.assertEqual(self.fetch("/hello.txt", login="bob:pw"), (200, b"the example site"))
        self.assertEqual(self.result("REMOVE_USER_GROUP_FROM_HTTP_FOLDER", **assign), "true")
        self.assertEqual(self.fetch("/hello.txt", login="bob:pw")[0], 401)

        # Clearing the flag of a folder that is not the home changes nothing;
        # clearing it on the home moves the home to the first folder.
        self.assertEqual(self.result("SET_HTTP_HOME_DIR", path=other, homeFolderChecked="false", **domain), "false")
        self.assertEqual(self.ask("GET_HTTP_HOME_DIR", **domain)[1], {"httpHomeFolder": site})
        self.assertEqual(self.result("SET_HTTP_HOME_DIR", path=site, homeFolderChecked="false", **domain), "false")
        self.assertEqual(self.ask("GET_HTTP_HOME_DIR", **domain)[1], {"httpHomeFolder": default_home})
        self.assertEqual(self.result("SET_HTTP_HOME_DIR", path=other, homeFolderChecked="true", **domain), "true")
        self.assertEqual(self.fetch("/hello.txt"), (200, b"another folder"))
        # Removing the home folder makes the first one left the home.
        self.assertEqual(self.result("DELETE_HTTP_FOLDER", path=other, **domain), "true")
        self.assertEqual(self.result("DELETE_HTTP_FOLDER", path=other, **domain), "true")
        self.assertEqual(comma_items(self.ask("GET_HTTP_ALL_PATHS", **domain)[1]["pathList"]), [default_home, site])
        self.assertEqual(self.ask("GET_HTTP_HOME_DIR", **domain)[1], {"httpHomeFolder": default_home})

        # Saved: the folders, their users and the home survive a restart.
        self.engine.stop()
        self.engine.start([self.engine.admin_port, self.plain])
        self.assertEqual(comma_items(self.ask("GET_HTTP_ALL_PATHS", **domain)[1]["pathList"]), [default_home, site])
        self.assertEqual(self.ask("GET_HTTP_FOLDER_OPTIONS", path=site, **domain)[1]["groupNameList"], "team")

    def test_a_new_domain_keeps_the_protection_of_the_default_folder(self):
        root = self.home + "PLRoot/"
        self.assertTrue(wait_for(lambda: os.path.isdir(root) and self.plain in listening_ports()))
        for folder in (root + "priv/deep/", self.home + "site/"):
            os.makedirs(folder, exist_ok=True)
        for name, text in (("priv/secret.txt", "the secret"), ("priv/deep/inner.txt", "deeper secret"),
                           ("open.txt", "for everyone")):
            with open(root + name, "w") as f:
                f.write(text)
        # Default guards PLRoot/priv/ (and what lies below it) for alice.
        priv = root + "priv/"
        self.assertEqual(self.result("ADD_HTTP_FOLDER", path=priv), "true")
        self.assertEqual(self.result("SET_HTTP_AUTHORIZATION", path=priv, requireAuthorization="true"), "true")
        self.assertEqual(self.result("ADD_NEW_HTTP_USER", userName="alice", password="a-pw", groupName=""), "true")
        self.assertEqual(self.result("ASSIGN_USER_GROUP_TO_HTTP_FOLDER", path=priv, isGroup="false",
                                     userOrGroupName="alice"), "true")
        self.assertEqual(self.fetch("/priv/secret.txt", host="127.0.0.1")[0], 401)
        self.assertEqual(self.fetch("/priv/secret.txt", host="127.0.0.1", login="alice:a-pw"), (200, b"the secret"))

        domain = dict(domainName="c.test")
        self.assertEqual(self.result("ADD_HTTP_DOMAIN", **domain), "true")
        guarded = ("/priv/secret.txt", "/priv/deep/inner.txt", "/priv/", "/%70riv/secret.txt")

        def never_without_credentials(prefix):
            for host in ("c.test", "127.0.0.1", "unknown.test"):
                for path in guarded:
                    with self.subTest(host=host, path=prefix + path):
                        status, body = self.fetch(prefix + path, host=host)
                        self.assertEqual(status, 401 if host == "c.test" or not prefix else 404, body)
                        self.assertNotIn(b"the secret", body)
                        self.assertNotIn(b"deeper secret", body)

        # The new domain serves the default folder, with its protection.
        self.assertEqual(self.ask("GET_HTTP_HOME_DIR", **domain)[1], {"httpHomeFolder": root})
        self.assertEqual(self.fetch("/open.txt", host="c.test"), (200, b"for everyone"))
        never_without_credentials("")
        self.assertEqual(self.ask("GET_HTTP_FOLDER_OPTIONS", path=priv, **domain)[1],
                         {"result": "true", "homeFolderChecked": "false", "requireAuthorization": "true",
                          "userNameList": "", "groupNameList": ""})
        # Default's account is not the new domain's: nobody is admitted until
        # one of its own accounts is assigned.
        self.assertEqual(self.fetch("/priv/secret.txt", host="c.test", login="alice:a-pw")[0], 401)
        self.assertEqual(self.result("ADD_NEW_HTTP_USER", userName="alice", password="c-pw", groupName="", **domain),
                         "true")
        self.assertEqual(self.fetch("/priv/secret.txt", host="c.test", login="alice:c-pw")[0], 401)
        self.assertEqual(self.result("ASSIGN_USER_GROUP_TO_HTTP_FOLDER", path=priv, isGroup="false",
                                     userOrGroupName="alice", **domain), "true")
        self.assertEqual(self.fetch("/priv/secret.txt", host="c.test", login="alice:c-pw"), (200, b"the secret"))

        # Another home: the default folder is a virtual folder, still guarded.
        self.assertEqual(self.result("ADD_HTTP_FOLDER", path=self.home + "site/", **domain), "true")
        self.assertEqual(self.result("SET_HTTP_HOME_DIR", path=self.home + "site/", homeFolderChecked="true",
                                     **domain), "true")
        self.assertEqual(self.fetch("/%3EPLRoot/open.txt", host="c.test"), (200, b"for everyone"))
        for prefix in ("/%3EPLRoot", "/>PLRoot"):
            never_without_credentials(prefix)
        self.assertEqual(self.fetch("/%3Epriv/secret.txt", host="c.test")[0], 401)
        self.assertEqual(self.fetch("/%3EPLRoot/priv/secret.txt", host="c.test", login="alice:c-pw"),
                         (200, b"the secret"))
        # Saved so: a restart keeps the guard.
        self.engine.stop()
        self.engine.start([self.engine.admin_port, self.plain])
        self.assertEqual(self.fetch("/%3EPLRoot/priv/deep/inner.txt", host="c.test")[0], 401)

    def test_digest_logins_hold_for_one_realm_one_server_and_one_use_of_a_count(self):
        root = self.home + "PLRoot/"
        self.assertTrue(wait_for(lambda: os.path.isdir(root) and self.plain in listening_ports()))
        with open(root + "doc.txt", "w") as f:
            f.write("guarded page")
        self.assertEqual(self.result("ADD_HTTP_DOMAIN", domainName="d.test"), "true")
        # bob with the same password on both domains, the only one admitted.
        for domain in ("Default", "d.test"):
            self.assertEqual(self.result("SET_HTTP_AUTHORIZATION", path=root, requireAuthorization="true",
                                         domainName=domain), "true")
            self.assertEqual(self.result("ADD_NEW_HTTP_USER", userName="bob", password="pw", groupName="",
                                         domainName=domain), "true")
            self.assertEqual(self.result("ASSIGN_USER_GROUP_TO_HTTP_FOLDER", path=root, isGroup="false",
                                         userOrGroupName="bob", domainName=domain), "true")

        def get(host, authorization="", port=None):
            answer = exchange(port or self.plain, b"GET /doc.txt HTTP/1.1\r\nHost: %s\r\n%sConnection: close\r\n\r\n"
                              % (host.encode(), authorization.encode()))
            head, _, body = answer.partition(b"\r\n\r\n")
            return int(head.split()[1]), head.decode("latin-1"), body

        def challenge(host, port=None):
            status, head, _ = get(host, port=port)
            self.assertEqual(status, 401, head)
            fields = dict(re.findall(r'(\w+)="([^"]*)"', re.search(r"WWW-Authenticate: Digest (.*)", head).group(1)))
            return fields["realm"], fields["nonce"]

        def header(realm, nonce, nc, uri="/doc.txt", password="pw"):
            ha1 = hashlib.md5(("bob:%s:%s" % (realm, password)).encode()).hexdigest()
            ha2 = hashlib.md5(("GET:" + uri).encode()).hexdigest()
            response = hashlib.md5(("%s:%s:%08x:c0ffee:auth:%s" % (ha1, nonce, nc, ha2)).encode()).hexdigest()
            return ('Authorization: Digest username="bob", realm="%s", nonce="%s", uri="%s", qop=auth, nc=%08x, '
                    'cnonce="c0ffee", response="%s"\r\n' % (realm, nonce, uri, nc, response))

        realm, nonce = challenge("127.0.0.1")
        self.assertEqual(realm, "127.0.0.1")
        first = header(realm, nonce, 1)
        self.assertEqual(get("127.0.0.1", first)[::2], (200, b"guarded page"))
        # The same header again and again: refused, with a new nonce offered.
        for _ in range(2):
            status, head, body = get("127.0.0.1", first)
            self.assertEqual(status, 401, body)
            self.assertIn("stale=true", head)
        # A higher count is good once; a repeated or lower one is not.
        self.assertEqual(get("127.0.0.1", header(realm, nonce, 3))[0], 200)
        for nc in (3, 2):
            self.assertEqual(get("127.0.0.1", header(realm, nonce, nc))[0], 401, nc)
        # A response computed for another realm, and a right one for another uri.
        self.assertEqual(get("127.0.0.1", header("d.test", nonce, 4))[0], 401)
        self.assertEqual(get("127.0.0.1", header(realm, nonce, 5, uri="/other.txt"))[0], 401)
        # The nonce of one domain is not good for another.
        self.assertEqual(get("d.test", header("d.test", nonce, 6))[0], 401)
        d_realm, d_nonce = challenge("d.test")
        self.assertEqual(d_realm, "d.test")
        self.assertEqual(get("127.0.0.1", header("127.0.0.1", d_nonce, 1))[0], 401)
        self.assertEqual(get("d.test", header(d_realm, d_nonce, 1))[::2], (200, b"guarded page"))
        # Nor that of one listener for the other (each has its nonces).
        if self.has_tls:
            tls_realm, tls_nonce = challenge("127.0.0.1")
            status, _, _, _ = curl("https://127.0.0.1:%d/doc.txt" % self.tls,
                                   extra=["-H", header(tls_realm, tls_nonce, 1).strip()])
            self.assertEqual(status, 401)
        # curl's own Digest login goes through.
        _, head, body, _ = curl("http://127.0.0.1:%d/doc.txt" % self.plain, extra=["--digest", "-u", "bob:pw"])
        self.assertEqual((re.findall(r"HTTP/1.1 (\d+)", head), body), (["401", "200"], b"guarded page"))

    def test_the_first_folder_of_a_domain_becomes_its_home(self):
        domain = dict(domainName="example.test")
        self.assertEqual(self.result("ADD_HTTP_DOMAIN", **domain), "true")
        for path in comma_items(self.ask("GET_HTTP_ALL_PATHS", **domain)[1]["pathList"]):
            self.assertEqual(self.result("DELETE_HTTP_FOLDER", path=path, **domain), "true")
        self.assertEqual(self.ask("GET_HTTP_HOME_DIR", **domain)[1], {"httpHomeFolder": ""})
        only = self.home + "only/"
        self.assertEqual(self.result("ADD_HTTP_FOLDER", path=only.rstrip("/"), **domain), "true")
        self.assertEqual(self.ask("GET_HTTP_HOME_DIR", **domain)[1], {"httpHomeFolder": only})
        # Clearing the flag of the only folder leaves it the home.
        self.assertEqual(self.result("SET_HTTP_HOME_DIR", path=only, homeFolderChecked="false", **domain), "true")
        self.assertEqual(self.ask("GET_HTTP_HOME_DIR", **domain)[1], {"httpHomeFolder": only})
        self.assertEqual(self.result("SET_HTTP_HOME_DIR", path=self.home + "none/", homeFolderChecked="true",
                                     **domain), "false")
        self.assertEqual(self.ask("GET_HTTP_HOME_DIR", **domain)[1], {"httpHomeFolder": only})

    def test_a_delegated_administrator_changes_only_folders_in_its_paths(self):
        mine, theirs = self.home + "mine/", self.home + "theirs/"
        for folder in (mine, theirs, mine + "sub/"):
            os.makedirs(folder, exist_ok=True)
        os.symlink(theirs, mine + "link")
        self.assertEqual(self.result("ADD_HTTP_DOMAIN", domainName="example.test"), "true")
        self.assertEqual(self.result("ADD_HTTP_FOLDER", domainName="example.test", path=theirs), "true")
        self.delegate(folders=mine.rstrip("/"))
        me = dict(admin="helper", admin_password="pw", domainName="example.test")
        self.assertEqual(self.result("ADD_HTTP_FOLDER", path=mine + "sub/", **me), "true")
        self.assertEqual(self.result("ADD_NEW_HTTP_USER", userName="bob", password="pw", groupName="", **me), "true")
        outside = (theirs, "/etc/", mine + "../theirs/", mine + "link/", mine.rstrip("/") + "2/", "")
        for path in outside:
            for word, values in (("ADD_HTTP_FOLDER", {}), ("DELETE_HTTP_FOLDER", {}),
                                 ("SET_HTTP_HOME_DIR", dict(homeFolderChecked="true")),
                                 ("SET_HTTP_AUTHORIZATION", dict(requireAuthorization="true")),
                                 ("ASSIGN_USER_GROUP_TO_HTTP_FOLDER", dict(isGroup="false", userOrGroupName="bob")),
                                 ("REMOVE_USER_GROUP_FROM_HTTP_FOLDER", dict(isGroup="false", userOrGroupName="Guest")),
                                 ("SET_HTTP_PERMISSION_DATA", dict(userName="Guest", uploadChecked="true"))):
                self.assertEqual(self.warning(word, path=path, **dict(me, **values)), NOT_YOURS, (path, word))
        # Nothing of it happened.
        self.assertEqual(self.ask("GET_HTTP_FOLDER_OPTIONS", path=theirs, domainName="example.test")[1]
                         ["requireAuthorization"], "false")
        self.assertEqual(self.ask("GET_HTTP_PERMISSION_DATA", path=theirs, userName="Guest",
                                  domainName="example.test")[1]["uploadChecked"], "false")
        self.assertIn(theirs, comma_items(self.ask("GET_HTTP_ALL_PATHS", domainName="example.test")[1]["pathList"]))
        # Inside its paths it works; on a domain it was not given, nothing does.
        self.assertEqual(self.result("SET_HTTP_HOME_DIR", path=mine + "sub", homeFolderChecked="true", **me), "true")
        self.assertEqual(self.result("ASSIGN_USER_GROUP_TO_HTTP_FOLDER", path=mine + "sub/", isGroup="false",
                                     userOrGroupName="bob", **me), "true")
        for word, values in (("GET_HTTP_ALL_PATHS", {}), ("GET_HTTP_HOME_DIR", {}),
                             ("ADD_HTTP_FOLDER", dict(path=mine)),
                             ("GET_HTTP_FOLDER_OPTIONS", dict(path=mine + "sub/")),
                             ("GET_HTTP_PERMISSION_DATA", dict(path=mine, userName="Guest"))):
            self.assertEqual(self.warning(word, **dict(me, domainName="Default", **values)), NOT_YOURS, word)
        self.assertNotIn(mine, comma_items(self.ask("GET_HTTP_ALL_PATHS")[1]["pathList"]))


if __name__ == "__main__":
    unittest.main()
