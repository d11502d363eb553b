"""A web domain's content and log settings changed over the administration
protocol: what the engine answers back, what it refuses, and what it keeps
in its files across a restart."""

import http.client
import os
import shutil
import subprocess
import unittest

from admin_engine import WORDS, curl, parse_reply, request_body
from ftp_engine import free_port
from web_engine import WebEngineHome, listening_ports, wait_for

ENGINE = os.environ.get("TELLAR_ENGINE", "")


@unittest.skipUnless(shutil.which("curl"), "curl is not installed")
class AdminWebSettings(unittest.TestCase):
    def setUp(self):
        if not (ENGINE and os.path.exists(ENGINE)):
            raise unittest.SkipTest("TELLAR_ENGINE must name the engine")
        self.plain, self.tls = free_port(), free_port()
        self.engine = WebEngineHome(ENGINE, {"Default": dict(plain=self.plain, tls=self.tls)})
        self.engine.start([self.engine.admin_port])

    def tearDown(self):
        self.engine.cleanup()

    def ask(self, word, **values):
        if "domainName" in (WORDS[word][0] or []):
            values.setdefault("domainName", "Default")
        status, head, body, run = curl("http://127.0.0.1:%d/" % self.engine.admin_port,
                                       request_body(word, "root", "", serverName="Default", **values))
        self.assertEqual(status, 200, run.stderr)
        return parse_reply(body)

    def test_default_pages_listing_look_and_error_pages(self):
        self.assertEqual(self.ask("SET_HTTP_DEFAULT_PAGES", defaultPages="start.html,index.htm")[1],
                         {"result": "true"})
        self.assertEqual(self.ask("SET_HTTP_DEFAULT_PAGES", defaultPages="a?.html")[1], {"result": "false"})
        self.assertEqual(self.ask("GET_HTTP_DEFAULT_PAGES")[1], {"defaultPages": "start.html,index.htm"})

        look = self.ask("GET_HTTP_DEFAULT_PAGE_OPTIONS")[1]
        look.update(defaultHTMLPageBackgroundColor="12ab34", defaultHTMLPageTITLE="Files", defaultHTMLPageFontSize="x")
        self.assertEqual(self.ask("SET_HTTP_DEFAULT_PAGE_OPTIONS", **look)[1], {"result": "true"})
        back = self.ask("GET_HTTP_DEFAULT_PAGE_OPTIONS")[1]
        self.assertEqual((back["defaultHTMLPageBackgroundColor"], back["defaultHTMLPageTITLE"],
                          back["defaultHTMLPageFontSize"]), ("12ab34", "Files", "2"))

        page = self.engine.home + "missing.html"
        self.assertEqual(self.ask("SET_HTTP_ERROR_PAGES", Error404Page=page)[1], {"result": "true"})
        self.assertEqual(self.ask("GET_HTTP_ERROR_PAGES")[1],
                         {"Error401Page": "", "Error403Page": "", "Error404Page": page, "Error500Page": "",
                          "Error501Page": ""})

    def test_mime_and_compression_tables(self):
        self.assertEqual(self.ask("SET_HTTP_MIME_TYPES", mimeExtension='"tlr tll",abc,extra',
                                  mimeContentTypes="text/x-tellar,application/x-abc")[1], {"result": "true"})
        self.assertEqual(self.ask("GET_HTTP_MIME_TYPES")[1],
                         {"mimeExtension": '"tlr tll",abc', "mimeContentTypes": "text/x-tellar,application/x-abc"})
        self.assertEqual(self.ask("SET_HTTP_MIME_TYPES", mimeExtension="a*b", mimeContentTypes="text/plain")[1],
                         {"warningMessage": "Invalid input!"})
        self.assertEqual(self.ask("SET_HTTP_COMPRESSION_TYPES", compressionExtensions='"txt html",css',
                                  compressionLevels="6,9", compressionMaxSize="4096")[1], {"result": "true"})
        self.assertEqual(self.ask("GET_HTTP_COMPRESSION_TYPES")[1],
                         {"compressionExtensions": '"txt html",css', "compressionLevels": "6,9",
                          "compressionMaxSize": "4096"})
        self.ask("SET_HTTP_COMPRESSION_TYPES", compressionExtensions="txt", compressionLevels="6",
                 compressionMaxSize="many")
        self.assertEqual(self.ask("GET_HTTP_COMPRESSION_TYPES")[1]["compressionMaxSize"], "2")
        self.assertEqual(self.ask("SET_HTTP_COMPRESSION_TYPES", compressionExtensions="txt", compressionLevels="6",
                                  compressionMaxSize="-1")[1], {"warningMessage": "Invalid input!"})

    def test_log_settings_and_fields(self):
        log = self.engine.home + "web-w3c.log"
        self.assertEqual(self.ask("SET_HTTP_LOG_SETTINGS", logFormat="2", logRotationDay="7", logRotationHour="x",
                                  logFile=log, fileLogsEnabled="true", screenLogsEnabled="true")[1],
                         {"result": "true"})
        self.assertEqual(self.ask("GET_HTTP_LOG_SETTINGS")[1],
                         {"logRotationHour": "0", "logRotationDay": "0", "logFormat": "2", "logFile": log,
                          "fileLogsEnabled": "true", "screenLogsEnabled": "true"})
        self.assertEqual(self.ask("GET_HTTP_LOG_FILE_LOC", logFormat="")[1], {"logFile": log})
        os.symlink("/etc/passwd", self.engine.home + "link.log")
        self.assertEqual(self.ask("SET_HTTP_LOG_SETTINGS", logFormat="1", logRotationDay="0", logRotationHour="0",
                                  logFile=self.engine.home + "link.log", fileLogsEnabled="true")[1],
                         {"warningMessage": "Invalid input!"})
        self.ask("SET_HTTP_LOG_SETTINGS", logFormat="0", logRotationDay="0", logRotationHour="0",
                 fileLogsEnabled="true", screenLogsEnabled="true")
        # Turning the file log off writes what waited in the batch.
        with open(log, encoding="latin-1") as f:
            self.assertIn("#Fields:", f.read())
        values = self.ask("GET_HTTP_LOG_SETTINGS")[1]
        self.assertEqual((values["fileLogsEnabled"], values["screenLogsEnabled"], values.get("logFile", "")),
                         ("false", "false", ""))
        self.assertEqual(self.ask("GET_HTTP_LOG_FILE_LOC", logFormat="false")[1], {"logFile": log})
        flags = self.ask("GET_HTTP_LOG_FIELDS")[1]["logFieldsString"].split(",")
        self.assertEqual(len(flags), 22)
        self.ask("SET_HTTP_LOG_FIELDS", logFieldsString=",".join(["true"] * 10))
        after = self.ask("GET_HTTP_LOG_FIELDS")[1]["logFieldsString"].split(",")
        self.assertEqual(after, ["true"] * 10 + flags[10:])

    def get(self, path):
        return subprocess.run(["curl", "-sS", "-i", "--max-time", "20", "http://127.0.0.1:%d%s" % (self.plain, path)],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30).stdout

    def test_requests_follow_the_new_content_settings(self):
        root = self.engine.home + "PLRoot/"
        self.assertTrue(wait_for(lambda: os.path.isdir(root) and self.plain in listening_ports()))
        with open(root + "start.html", "w") as f:
            f.write("<p>start page</p>")
        with open(root + "notes.tlr", "w") as f:
            f.write("tellar notes")
        with open(self.engine.home + "gone.html", "w") as f:
            f.write("<p>nothing here, sorry</p>")
        self.ask("SET_HTTP_DEFAULT_PAGES", defaultPages="start.html")
        self.assertTrue(self.get("/").endswith(b"<p>start page</p>"))
        self.ask("SET_HTTP_MIME_TYPES", mimeExtension="tlr,txt", mimeContentTypes="text/x-tellar,text/plain")
        self.assertIn(b"Content-Type: text/x-tellar", self.get("/notes.tlr"))
        self.ask("SET_HTTP_ERROR_PAGES", Error404Page=self.engine.home + "gone.html")
        answer = self.get("/nothing.html")
        self.assertTrue(answer.startswith(b"HTTP/1.1 404"), answer[:60])
        self.assertIn(b"nothing here, sorry", answer)

    def test_open_connections_on_every_loop_follow_a_change_at_once(self):
        # Each loop keeps its own copy of the domain's tables and of the
        # accounts' walks: a change made over the administration port is
        # seen by the next request of a kept-alive connection on each loop
        # (every new connection takes a loop of its own while there are
        # cores for one).
        root = self.engine.home + "PLRoot/"
        self.assertTrue(wait_for(lambda: os.path.isdir(root) and self.plain in listening_ports()))
        with open(root + "notes.tlr", "w") as f:
            f.write("tellar notes")
        loops = max(2, min(4, os.cpu_count() or 1))
        conns = [http.client.HTTPConnection("127.0.0.1", self.plain, timeout=20) for _ in range(loops)]
        try:
            def answers(host=None):
                out = []
                for conn in conns:
                    conn.request("GET", "/notes.tlr", headers={"Host": host} if host else {})
                    reply = conn.getresponse()
                    reply.read()
                    out.append((reply.status, reply.getheader("Content-Type"), reply.getheader("Location")))
                return out
            self.assertEqual(answers(), [(200, "application/octet-stream", None)] * loops)
            sockets = [conn.sock for conn in conns]
            self.ask("SET_HTTP_MIME_TYPES", mimeExtension="tlr", mimeContentTypes="text/x-tellar")
            self.assertEqual(answers(), [(200, "text/x-tellar", None)] * loops)
            # A ratio for "Guest", who has uploaded nothing: a download is
            # no longer within it, the folder's listing is offered instead.
            self.assertEqual(self.ask("SET_HTTP_PERMISSION_VALUES", userOrGroupName="Guest",
                                      maxAccountConnections="0", maxIPConnections="0", idleTimout="0",
                                      userRation="1", usageQuota="", maximumQuota="0")[1], {"result": "true"})
            self.assertEqual([a[0] for a in answers()], [302] * loops)
            self.assertEqual(self.ask("SET_HTTP_PERMISSION_VALUES", userOrGroupName="Guest",
                                      maxAccountConnections="0", maxIPConnections="0", idleTimout="0",
                                      userRation="0", usageQuota="", maximumQuota="0")[1], {"result": "true"})
            self.assertEqual(answers(), [(200, "text/x-tellar", None)] * loops)
            # A domain added, then deleted: the requests naming it are its
            # own at once (its tables are the built-in ones), then Default's.
            self.assertEqual(answers("shop.example"), [(200, "text/x-tellar", None)] * loops)
            self.assertEqual(self.ask("ADD_HTTP_DOMAIN", domainName="shop.example")[1], {"result": "true"})
            self.assertEqual(answers("shop.example"), [(200, "application/octet-stream", None)] * loops)
            self.assertEqual(self.ask("DELETE_HTTP_DOMAIN", domainName="shop.example")[1], {"result": "true"})
            self.assertEqual(answers("shop.example"), [(200, "text/x-tellar", None)] * loops)
            # All on the connections they started on.
            self.assertEqual([conn.sock for conn in conns], sockets)
        finally:
            for conn in conns:
                conn.close()

    def test_server_options_and_address_rules(self):
        values = self.ask("GET_HTTP_OPTIONS")[1]
        self.assertEqual(values["listeningPort"], str(self.plain))
        new_port = free_port()
        sent = dict(ip="127.0.0.1", listeningPort=str(new_port), secureServerPort=str(self.tls), connectionLimit="100")
        self.assertEqual(self.ask("SET_HTTP_SERVER_OPTIONS", **sent)[1], {"result": "true"})
        for bad in (dict(listeningPort="70000"), dict(connectionLimit="5000"), dict(secureServerPort="x")):
            self.assertEqual(self.ask("SET_HTTP_SERVER_OPTIONS", **dict(sent, **bad))[1],
                             {"warningMessage": "Invalid input!"}, bad)
        values = self.ask("GET_HTTP_OPTIONS")[1]
        self.assertEqual((values["listeningPort"], values["connectionLimit"]), (str(new_port), "100"))
        self.assertEqual(self.ask("SET_HTTP_IP_FILTER_MODE_DATA", filterMode="1", filterData="10.0.0.1-9,1.2.x")[1],
                         {"result": "true", "filterData": "1.2.x"})
        self.assertEqual(self.ask("GET_HTTP_IP_FILTER_MODE_DATA")[1], {"filterMode": "1", "filterData": "10.0.0.1-9"})
        self.assertEqual(self.ask("ADD_HTTP_FILTER_IP", ip="10.0.0.1-9")[1], {"result": "true"})
        self.ask("ENABLE_HTTP_COUNTRY_RESOLUTION", countryResolutionEnabled="true")
        self.assertEqual(self.ask("HTTP_COUNTRY_FILTER_ENABLED")[1], {"result": "true"})

    def test_unknown_domain_is_refused(self):
        status, head, body, run = curl("http://127.0.0.1:%d/" % self.engine.admin_port,
                                       request_body("GET_HTTP_DEFAULT_PAGES", "root", "", serverName="Default",
                                                    domainName="nowhere.example"))
        self.assertEqual(parse_reply(body),
                         ("WARNING_TYPE", {"warningMessage": "Authentication Error (you must be super admin)!"}))


if __name__ == "__main__":
    unittest.main()
