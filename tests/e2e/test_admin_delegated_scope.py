"""Every word of the administration vocabulary sent once by a delegated
administrator at servers, domains, accounts and paths it was not given: none
is carried out (a warning, or the answer of a word without handler), none
answers "true" or shows what lies outside its scope, and no settings or
account file changes."""

import os
import shutil
import unittest

from admin_engine import WORDS, AdminEngine, curl, parse_reply, request_body
from ftp_engine import free_port, write_ini

ENGINE = os.environ.get("TELLAR_ENGINE", "")

# Words of the vocabulary that the engine answers as words without handler.
WITHOUT_HANDLER = {
    "ERROR", "WARNING_TYPE", "SET_P2P_NETWORK_SETTINGS", "GET_P2P_NETWORK_SETTINGS",
    "SET_FTP_DYNAMIC_DNS_PARAMETERS", "SET_HTTP_DYNAMIC_DNS_PARAMETERS", "GET_FTP_DYNAMIC_DNS_PARAMETERS",
    "GET_HTTP_DYNAMIC_DNS_PARAMETERS", "GET_FTP_DYNAMIC_DNS_STATUS", "GET_HTTP_DYNAMIC_DNS_STATUS",
    "SET_HTTP_ISAPI_FILTERS", "GET_HTTP_ISAPI_FILTERS",
}
# Words that name nothing an administrator is given: answered for anyone.
OPEN_TO_ALL = {"CHECK_CONNECTION", "INITIALIZE", "GET_FOLDER_LIST", "GET_FOLDER_LIST_NO_DEFAULT",
               "CHANGE_ADMIN_PASSWORD"}
# Fields that name something, with a value outside carol's scope.
OUTSIDE = {
    "domainName": "Default",
    "userName": "bob",
    "userOrGroupName": "bob",
    "adminUsername": "root",
    "groupName": "team",
    "dynamicDNSDomainName": "home.example.org",
}
PATH_FIELDS = {"path", "lastPath", "logFile", "certFile", "privateKey", "httpHomeFolder", "selectFile",
               "Error401Page", "Error403Page", "Error404Page", "Error500Page", "Error501Page", "adminFolders"}


class FourServers(AdminEngine):
    """FTP servers "Default" and "Second", web servers "Web" and "Web2", all
    stopped, and the administration server on loopback."""

    def __init__(self, engine):
        super().__init__(engine)
        closed = "http://127.0.0.1:%d/" % free_port()
        write_ini(self.home + "PelliforServer.ini", [
            ("AdminServer", [("IP", "127.0.0.1"), ("Port", str(self.port)), ("SecurePort", str(self.secure_port))]),
            ("FTP Servers", [("Count", "2"), ("0", "Default"), ("1", "Second")]),
            ("HTTP Servers", [("Count", "2"), ("0", "Web"), ("1", "Web2")]),
            ("ServerData", [("Port", str(free_port())), ("UserSetServerIP", "127.0.0.1"), ("PASVIP", "127.0.0.1"),
                            ("ServerFirstRun", "0"), ("StartServerOnNextRun", "0"),
                            ("IPGetterDirectoryURL", closed), ("IPGetterFallbackURLList", closed),
                            ("IPGetterURLList", closed)]),
        ])
        write_ini(self.home + "FTP - Second - PLS.ini", [
            ("ServerData", [("Port", str(free_port())), ("UserSetServerIP", "127.0.0.1"), ("ServerFirstRun", "0"),
                            ("StartServerOnNextRun", "0")]),
        ])
        for name in ("Web", "Web2"):
            write_ini(self.home + "HTTP - %s - PLS.ini" % name, [
                ("ServerData", [("UserSetHTTPServerIP", "127.0.0.1"), ("WebServerPort", str(free_port())),
                                ("SecureWebServerPort", str(free_port())), ("RunWebServerNextTime", "0"),
                                ("RunSecureWebServerNextTime", "0")]),
            ])

    def files(self):
        """Every settings and account file of the program folder, by name."""
        out = {}
        for root, _, names in os.walk(self.home):
            for name in names:
                if name.endswith(".ini"):
                    path = os.path.join(root, name)
                    with open(path, "rb") as f:
                        out[os.path.relpath(path, self.home)] = f.read()
        return out


@unittest.skipUnless(ENGINE and shutil.which("curl"), "needs the engine and curl")
class DelegatedScope(unittest.TestCase):
    def setUp(self):
        self.engine = FourServers(ENGINE)
        self.addCleanup(self.engine.cleanup)
        self.engine.start()
        self.outside = self.engine.home + "outside/"
        self.own = self.engine.home + "carol/"
        os.makedirs(self.outside + "secret")
        os.makedirs(self.own)
        # What the super administrator set up: accounts carol does not own,
        # a dynamic-DNS host, and carol with FTP server "Second" and the
        # domain "Default" of "Web".
        for word, values in (
                ("ADD_FTP_GROUP", dict(serverName="Second", groupName="team")),
                ("ADD_NEW_FTP_USER", dict(serverName="Second", userName="bob", groupName="team", password="b-pw")),
                ("ADD_NEW_HTTP_USER", dict(serverName="Web", domainName="Default", userName="bob",
                                           groupName="All Others", password="b-pw")),
                ("ADD_DYN_DNS_DOMAIN", dict(dynamicDNSDomainName="home.example.org")),
                ("ADD_ADMIN_USER", dict(adminUsername="carol", adminPassword="c-pw")),
                ("SET_ADMIN_SETTINGS", dict(adminUsername="carol", adminAssociatedFTPServers="Second*3",
                                            adminAssociatedWebDomains="Web*Default", adminIsSuper="false",
                                            adminFTPUsersCount="3")),
                ("SET_ADMIN_FOLDERS", dict(adminUsername="carol", adminFolders=self.own))):
            word_back, fields = self.send(word, "root", "", **values)
            self.assertEqual((word_back, fields.get("result")), (word, "true"), (word, fields))

    def send(self, word, user, password, /, **values):
        status, _, body, run = curl(self.engine.url(), request_body(word, user, password, **values))
        self.assertEqual(status, 200, (word, run.stderr))
        return parse_reply(body)

    def values_for(self, word, server_outside):
        values = {}
        for field in WORDS[word][0] or []:
            if field == "serverName":
                values[field] = server_outside(word)
            elif field in OUTSIDE:
                values[field] = OUTSIDE[field]
            elif field in PATH_FIELDS:
                values[field] = self.outside + "secret/"
            else:
                values[field] = "1"
        return values

    def check_every_word(self, server_outside):
        before = self.engine.files()
        for word in WORDS:
            if word == "CHANGE_ADMIN_PASSWORD":
                continue  # carol's own password: checked last
            reply, fields = self.send(word, "carol", "c-pw", **self.values_for(word, server_outside))
            if word in WITHOUT_HANDLER:
                self.assertEqual(reply, "ERROR", word)
                self.assertTrue(fields["errorMessage"].startswith("Command Not Defined"), (word, fields))
            elif word in OPEN_TO_ALL:
                self.assertEqual(reply, word, fields)
            else:
                self.assertEqual(reply, "WARNING_TYPE", (word, fields))
            self.assertNotIn("secret", "".join(fields.values()), word)
        self.assertEqual(self.engine.files().keys(), before.keys())
        for name, data in self.engine.files().items():
            self.assertEqual(data, before[name], name)

    def test_servers_and_domains_not_given(self):
        # FTP words at the FTP server "Default", web words at "Web2".
        self.check_every_word(lambda word: "Web2" if "HTTP" in word or "WEB" in word else "Default")
        _, fields = self.send("INITIALIZE", "carol", "c-pw")
        self.assertEqual((fields["ftpServerNameList"], fields["httpServerNameList"]), ("Second", "Web"))
        # A folder outside its paths lists its own folder instead.
        _, fields = self.send("GET_FOLDER_LIST", "carol", "c-pw", path=self.outside, selectFile="true")
        self.assertTrue(fields["pathList"].startswith(self.own), fields)
        self.assertNotIn("secret", fields["pathList"] + fields["fileList"])
        # Its own password is the one thing carol may change here.
        reply, fields = self.send("CHANGE_ADMIN_PASSWORD", "carol", "c-pw", adminPassword="new-pw")
        self.assertEqual((reply, fields["result"]), ("CHANGE_ADMIN_PASSWORD", "true"))
        self.assertEqual(self.send("CHECK_CONNECTION", "carol", "new-pw")[0], "CHECK_CONNECTION")
        self.assertEqual(self.send("CHECK_CONNECTION", "root", "")[0], "CHECK_CONNECTION")


if __name__ == "__main__":
    unittest.main()
