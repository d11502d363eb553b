"""An FTP server's own settings and admission lists changed over the
administration protocol, and what real clients then meet: the new port, the
new greeting, a refused address."""

import os
import shutil
import socket
import subprocess
import tempfile
import unittest

from admin_engine import curl, parse_reply, request_body
from ftp_engine import EngineHome, free_port
from web_engine import wait_for

ENGINE = os.environ.get("TELLAR_ENGINE", "")
TIMEOUT = 20


def read_text(path):
    try:
        with open(path, encoding="latin-1") as f:
            return f.read()
    except OSError:
        return ""


@unittest.skipUnless(shutil.which("curl"), "curl is not installed")
class AdminFtpSettings(unittest.TestCase):
    def setUp(self):
        if not (ENGINE and os.path.exists(ENGINE)):
            raise unittest.SkipTest("TELLAR_ENGINE must name the engine")
        self.tmp = tempfile.TemporaryDirectory(prefix="tellar-ftp-settings-")
        files = self.tmp.name + "/files/"
        os.makedirs(files)
        self.engine = EngineHome(ENGINE, {"carol": dict(password="pw", home=files, folders=[("gplcmdri", files)])},
                                 home=self.tmp.name)
        self.engine.start()
        self.port = self.engine.ftp_port

    def tearDown(self):
        self.engine.cleanup()
        self.tmp.cleanup()

    def ask(self, word, **values):
        status, head, body, run = curl("http://127.0.0.1:%d/" % self.engine.admin_port,
                                       request_body(word, "root", "", serverName="Default", **values))
        self.assertEqual(status, 200, run.stderr)
        return parse_reply(body)

    def options(self, **changes):
        word, values = self.ask("GET_FTP_OPTIONS")
        self.assertEqual(word, "GET_FTP_OPTIONS")
        values.update(changes)
        return values

    def ftp(self, port=None):
        return subprocess.run(["curl", "-v", "-sS", "--max-time", str(TIMEOUT),
                               "ftp://carol:pw@127.0.0.1:%d/" % (port or self.port)],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT + 10)

    def test_new_port_restarts_the_server_there_and_bad_values_change_nothing(self):
        new_port = free_port()
        self.assertEqual(self.ask("SET_FTP_OPTIONS", **self.options(listeningPort=new_port)),
                         ("SET_FTP_OPTIONS", {"result": "true"}))
        self.assertEqual(self.options()["listeningPort"], str(new_port))
        self.assertEqual(self.ftp(new_port).returncode, 0)
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", self.port), timeout=5).close()
        for bad in (dict(listeningPort="70000"), dict(listeningPort="0"), dict(connectionLimit="5000"),
                    dict(connectionLimit="-5"), dict(connectionLimit="abc"),
                    dict(manualPASVEnabled="true", portRangeMin="-1")):
            before = self.options()
            self.assertEqual(self.ask("SET_FTP_OPTIONS", **self.options(quotaEnabled="true", **bad)),
                             ("WARNING_TYPE", {"warningMessage": "Invalid input!"}), bad)
            self.assertEqual(self.options(), before, bad)
        # An address with letters keeps the one held.
        self.ask("SET_FTP_OPTIONS", **self.options(ip="localhost"))
        self.assertEqual(self.options()["ip"], "127.0.0.1")
        self.assertEqual(self.ftp(new_port).returncode, 0)

    def test_banner_shows_in_the_greeting_without_injected_lines(self):
        word, values = self.ask("SET_FTP_MESSAGES", customBanner="Tellar test site\r\n230 forged",
                                loginMessage='"first line","second\r\n230 forged line"', goodbyeMessage="So long")
        self.assertEqual(values, {"result": "true"})
        run = self.ftp()
        self.assertEqual(run.returncode, 0, run.stderr)
        log = run.stderr.decode("latin-1")
        self.assertIn("< 220 Tellar test site230 forged", log)
        self.assertNotIn("< 230 forged", log)
        self.assertIn("< 230-second230 forged line", log)
        self.assertEqual(self.ask("GET_FTP_MESSAGES")[1],
                         {"customBanner": "Tellar test site230 forged", "loginMessage": '"first line","second230 forged line"',
                          "goodbyeMessage": "So long"})

    def test_address_rules_refuse_the_listed_client(self):
        word, values = self.ask("SET_FTP_IP_FILTER_MODE_DATA", filterMode="1",
                                filterData="127.0.0.1,10.0.0.1-20,192.168.1.x,10.0.0.y,1.2.3")
        self.assertEqual(values, {"result": "true", "filterData": "10.0.0.y,1.2.3"})
        self.assertEqual(self.ask("GET_FTP_IP_FILTER_MODE_DATA")[1],
                         {"filterMode": "1", "filterData": "127.0.0.1,10.0.0.1-20,192.168.1.x"})
        run = self.ftp()
        self.assertNotEqual(run.returncode, 0)
        self.assertNotIn("< 220", run.stderr.decode("latin-1"))
        self.assertEqual(self.ask("ADD_FTP_FILTER_IP", ip="10.0.0")[1], {"result": "false"})
        self.assertEqual(self.ask("ADD_FTP_FILTER_IP", ip="10.1.0.5-9")[1], {"result": "true"})
        # Replacing the list keeps what ADD took.
        listed = self.ask("GET_FTP_IP_FILTER_MODE_DATA")[1]["filterData"]
        self.ask("SET_FTP_IP_FILTER_MODE_DATA", filterMode="1", filterData=listed)
        self.assertEqual(self.ask("GET_FTP_IP_FILTER_MODE_DATA")[1]["filterData"], listed)
        self.ask("SET_FTP_IP_FILTER_MODE_DATA", filterMode="1", filterData="10.0.0.1")
        self.assertEqual(self.ftp().returncode, 0)

    def test_lists_switches_logs_and_compression(self):
        self.ask("SET_FTP_COUNTRY_FILTER_MODE_DATA", filterMode="0", filterData="Norway,Chile")
        self.assertEqual(self.ask("GET_FTP_COUNTRY_FILTER_MODE_DATA")[1], {"filterMode": "0", "filterData": "Norway,Chile"})
        self.ask("SET_FTP_COUNTRY_FILTER_MODE_DATA", filterMode="0", filterData="")
        self.assertEqual(self.ask("GET_FTP_COUNTRY_FILTER_MODE_DATA")[1]["filterData"], "")
        self.ask("SET_FTP_DOMAIN_FILTER_MODE_DATA", filterMode="1", filterData="a.example,A.EXAMPLE,,b.example")
        self.assertEqual(self.ask("GET_FTP_DOMAIN_FILTER_MODE_DATA")[1]["filterData"], "a.example,b.example")
        self.assertEqual(self.ask("FTP_DOMAIN_FILTER_ENABLED")[1], {"result": "false"})
        self.ask("ENABLE_FTP_DOMAIN_RESOLUTION", domainResolutionEnabled="true")
        self.assertEqual(self.ask("FTP_DOMAIN_FILTER_ENABLED")[1], {"result": "true"})
        self.ask("CLEAR_FTP_FILTER_DOMAIN_LIST")
        self.assertEqual(self.ask("GET_FTP_DOMAIN_FILTER_MODE_DATA")[1]["filterData"], "")

        log = self.engine.home + "ftp-w3c.log"
        self.assertEqual(self.ask("SET_FTP_LOG_SETTINGS", logFormat="3", logRotationDay="0", logRotationHour="0",
                                  logFile=log)[0], "WARNING_TYPE")
        self.assertEqual(self.ask("SET_FTP_LOG_SETTINGS", logFormat="2", logRotationDay="x", logRotationHour="0",
                                  logFile=log)[0], "WARNING_TYPE")
        os.symlink("/etc/passwd", self.engine.home + "link.log")
        self.assertEqual(self.ask("SET_FTP_LOG_SETTINGS", logFormat="2", logRotationDay="0", logRotationHour="0",
                                  logFile=self.engine.home + "link.log", fileLogsEnabled="true")[1],
                         {"warningMessage": "Invalid input!"})
        self.assertEqual(self.ask("SET_FTP_LOG_SETTINGS", logFormat="2", logRotationDay="1", logRotationHour="0",
                                  logFile=log, fileLogsEnabled="true", screenLogsEnabled="true")[1], {"result": "true"})
        self.assertEqual(self.ask("GET_FTP_LOG_SETTINGS")[1],
                         {"logRotationHour": "0", "logRotationDay": "1", "logFormat": "2", "logFile": log,
                          "screenLogsEnabled": "true", "fileLogsEnabled": "true"})
        self.assertEqual(self.ask("GET_FTP_LOG_FILE_LOC", logFormat="")[1], {"logFile": log})
        self.assertEqual(self.ftp().returncode, 0)
        # Log lines reach the file in batches; turning the file log off writes the rest.
        self.ask("SET_FTP_LOG_SETTINGS", logFormat="0", logRotationDay="0", logRotationHour="0",
                 fileLogsEnabled="true", screenLogsEnabled="true")
        self.assertTrue(wait_for(lambda: "#Fields:" in read_text(log)))
        values = self.ask("GET_FTP_LOG_SETTINGS")[1]
        self.assertEqual((values["screenLogsEnabled"], values["fileLogsEnabled"], values.get("logFile", "")),
                         ("false", "false", ""))
        fields = ",".join(["true"] * 22)
        self.ask("SET_FTP_LOG_FIELDS", logFieldsString=fields)
        self.assertEqual(self.ask("GET_FTP_LOG_FIELDS")[1], {"logFieldsString": fields})

        self.assertEqual(self.ask("SET_FTP_COMPRESSION_TYPES", compressionExtensions='"txt html",log',
                                  compressionLevels="6,9", modeZEnabled="true", modeZDisabledForLAN="true")[1],
                         {"result": "true"})
        self.assertEqual(self.ask("GET_FTP_COMPRESSION_TYPES")[1],
                         {"compressionExtensions": '"txt html",log', "compressionLevels": "6,9", "modeZEnabled": "true",
                          "modeZDisabledForLAN": "true"})
        self.assertEqual(self.ask("SET_FTP_COMPRESSION_TYPES", compressionExtensions="a*b", compressionLevels="6",
                                  modeZEnabled="false")[1], {"warningMessage": "Invalid input!"})
        self.ask("SET_FTP_OPTIONS", **self.options())
        self.assertEqual(self.ask("GET_FTP_COMPRESSION_TYPES")[1]["modeZEnabled"], "true")

    def test_unknown_server_is_refused(self):
        status, head, body, run = curl("http://127.0.0.1:%d/" % self.engine.admin_port,
                                       request_body("GET_FTP_OPTIONS", "root", "", serverName="Nowhere"))
        self.assertEqual(parse_reply(body),
                         ("WARNING_TYPE", {"warningMessage": "Authentication Error (you must be super admin)!"}))


if __name__ == "__main__":
    unittest.main()
