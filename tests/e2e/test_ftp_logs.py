"""The FTP logs and the MD5 index through the real engine: after an ftplib
session the native log file holds the start, connect, command, answer, data
and disconnect lines with every password masked; the W3C extended log starts
with its header (written again at each start), holds the chosen fields with
blanks as "+" and no line for the answers of transfers; with MD5 indexing on,
the MD5 command answers the digest of a served file once the index has run,
and the index file is written; with indexing off the command is refused."""

import ftplib
import hashlib
import io
import os
import re
import socket
import tempfile
import time
import unittest

from ftp_engine import EngineHome

ENGINE = os.environ.get("TELLAR_ENGINE", "")
TIMEOUT = 20
STAMP = r"\d\d-\d\d-\d{4} \d\d:\d\d:\d\d"
DATE = r"\d{4}-\d\d-\d\d"


def read_lines(path):
    with open(path, "rb") as f:
        data = f.read()
    text = data.decode("latin-1")
    # Every line is ended by CR LF.
    assert text.endswith("\r\n"), repr(text[-40:])
    assert "\n" not in text.replace("\r\n", ""), "a line ended without CR"
    return text[:-2].split("\r\n")


class FtpLogs(unittest.TestCase):
    def setUp(self):
        self.assertTrue(ENGINE and os.path.exists(ENGINE), "TELLAR_ENGINE must name the engine")
        self.tmp = tempfile.TemporaryDirectory(prefix="tellar-ftp-logs-")
        self.home = self.tmp.name + "/"
        self.engine = None
        # bob (password "secret") owns bob/ with its subfolders.
        self.bob_home = self.home + "bob/"
        os.makedirs(self.bob_home + "sub")
        self.files = {
            "a.bin": bytes((i * 7 + 3) % 256 for i in range(70000)),
            "sub/b.txt": b"inside a subfolder\n",
            "empty.txt": b"",
        }
        for name, data in self.files.items():
            with open(self.bob_home + name, "wb") as f:
                f.write(data)

    def tearDown(self):
        if self.engine:
            self.engine.cleanup()
        self.tmp.cleanup()

    def make(self, server_data, users=None):
        accounts = users or {
            "bob": {"password": "secret", "home": self.bob_home, "folders": [("gplcmdri", self.bob_home)],
                    "keys": [("Change Password Enabled", "1")]},
        }
        self.engine = EngineHome(ENGINE, accounts, server_data=server_data, home=self.home)

    def session(self, user="bob", password="secret"):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.engine.ftp_port, timeout=TIMEOUT)
        try:
            ftp.login(user, password)
        except ftplib.Error:
            ftp.close()
            raise
        return ftp

    def finish(self, ftp):
        """QUIT, then wait until the server has closed the connection and
        has taken a new one, so that the close is handled (a session still
        open when the engine stops ends without a disconnect line)."""
        self.assertTrue(ftp.sendcmd("QUIT").startswith("221"))
        ftp.sock.settimeout(TIMEOUT)
        while ftp.sock.recv(4096):
            pass
        ftp.close()
        probe = ftplib.FTP()
        probe.connect("127.0.0.1", self.engine.ftp_port, timeout=TIMEOUT)
        probe.close()

    # ---- native log -----------------------------------------------------------

    def test_native_log_file_holds_the_session_with_passwords_masked(self):
        log = self.home + "logs/native/ftp.log"
        data = [("LogMode", "1"), ("FileLoggingEnabled", "1"), ("ScreenLoggingEnabled", "1"),
                ("LogFilePath", log), ("LogFileRotationDay", "0"), ("LogFileRotationHour", "0")]
        self.make(data)
        self.engine.start()

        with self.assertRaises(ftplib.error_perm) as wrong:
            self.session(password="guessed-wrong")
        self.assertTrue(str(wrong.exception).startswith("530"), str(wrong.exception))

        ftp = self.session()
        port = ftp.sock.getsockname()[1]
        got = io.BytesIO()
        ftp.retrbinary("RETR a.bin", got.write)
        self.assertEqual(got.getvalue(), self.files["a.bin"])
        self.assertTrue(ftp.sendcmd("CHPWD n3wSecretWord").startswith("252"))
        self.finish(ftp)
        self.engine.stop()

        lines = read_lines(log)
        text = "\r\n".join(lines)
        self.assertRegex(lines[0], r"^! FTP server started \(" + STAMP + r"\)$")
        for secret in ("secret", "guessed-wrong", "n3wSecretWord"):
            # "secret" also is a part of the new password.
            self.assertNotIn(secret, text)

        tag = r" \(127\.0\.0\.1\) : %d" % port
        at = r" \(" + STAMP + r"\)\]$"
        expected = [
            r"^! " + tag + r" \(-\) connected\.\.$",
            r"^< USER bob \[127\.0\.0\.1 <- " + tag + at,
            r"^> 331 .* \[127\.0\.0\.1 -> " + tag + at,
            r"^< PASS \*\*\*\*\*\*\*\* \[127\.0\.0\.1 <- " + tag + at,
            r"^! 127\.0\.0\.1 User \"bob\" is authenticated$",
            r"^> 230 User bob has successfully logged in\. \[127\.0\.0\.1 -> " + tag + at,
            r"^< RETR a\.bin \[127\.0\.0\.1 <- " + tag + at,
            r"^! " + tag + r" Data session connected succesfully\.$",
            r"^! " + tag + r" Data session closed successfully\.$",
            r"^< CHPWD \*\*\*\*\*\*\*\* \[127\.0\.0\.1 <- " + tag + at,
            r"^> 252 Password successfully changed\. \[127\.0\.0\.1 -> " + tag + at,
            r"^< QUIT  \[127\.0\.0\.1 <- " + tag + at,
            r"^! " + tag + r" disconnected$",
        ]
        # In this order, each found after the one before.
        position = 0
        for pattern in expected:
            found = next((i for i in range(position, len(lines)) if re.search(pattern, lines[i])), None)
            self.assertIsNotNone(found, "%s not found after line %d in:\n%s" % (pattern, position, text))
            position = found + 1
        self.assertTrue(any(re.search(r"User \"bob\" is rejected due to : 530 ", line) for line in lines), text)
        # The stop line goes to the screen only, never to the file.
        self.assertNotIn("FTP server stopped", text)

    def test_a_refused_login_reaches_the_file_within_a_tick_without_control_bytes(self):
        log = self.home + "logs/native/soon.log"
        self.make([("LogMode", "1"), ("FileLoggingEnabled", "1"), ("LogFilePath", log),
                   ("LogFileRotationDay", "0"), ("LogFileRotationHour", "0")])
        self.engine.start()
        c = socket.create_connection(("127.0.0.1", self.engine.ftp_port), timeout=TIMEOUT)
        c.recv(4096)
        c.sendall(b"USER mal\rlory\r\n")
        c.recv(4096)
        c.sendall(b"PASS nothing\r\n")
        self.assertTrue(c.recv(4096).startswith(b"530"))
        # The engine runs on: the line is in the file after the next
        # housekeeping tick (every 3 seconds), not after 32 more lines.
        deadline = time.monotonic() + 10
        raw = b""
        while b"is rejected" not in raw and time.monotonic() < deadline:
            time.sleep(0.2)
            with open(log, "rb") as f:
                raw = f.read()
        c.close()
        rejected = [line for line in raw.split(b"\r\n") if b"is rejected" in line]
        self.assertEqual(len(rejected), 1, raw)
        self.assertIn(b'User "mal?lory" is rejected', rejected[0])
        self.assertNotIn(b"\r", raw.replace(b"\r\n", b""))

    def test_a_session_still_open_at_the_stop_ends_with_its_disconnect_line(self):
        log = self.home + "logs/native/open.log"
        self.make([("LogMode", "1"), ("FileLoggingEnabled", "1"), ("LogFilePath", log),
                   ("LogFileRotationDay", "0"), ("LogFileRotationHour", "0")])
        self.engine.start()
        ftp = self.session()
        port = ftp.sock.getsockname()[1]
        self.assertTrue(ftp.sendcmd("NOOP").startswith("200"))
        self.engine.stop()
        ftp.close()
        lines = read_lines(log)
        tag = r" \(127\.0\.0\.1\) : %d" % port
        self.assertTrue(any(re.search(r"^! " + tag + r" disconnected$", line) for line in lines),
                        "\r\n".join(lines))

    def test_no_log_file_while_file_logging_is_off_and_md5_refused_without_index(self):
        home = self.home
        log = home + "logs/off.log"
        self.make([("LogMode", "1"), ("FileLoggingEnabled", "0"), ("LogFilePath", log),
                   ("IndexWithMD5", "0")])
        self.engine.start()
        ftp = self.session()
        with self.assertRaises(ftplib.error_perm) as refused:
            ftp.sendcmd("MD5 a.bin")
        self.assertEqual(str(refused.exception), "502 Command not enabled by admin.")
        ftp.quit()
        self.engine.stop()
        self.assertFalse(os.path.exists(log))
        self.assertFalse(os.path.exists(home + "Index.fsl-Default"))

    # ---- W3C extended log -----------------------------------------------------------

    def test_w3c_log_has_its_header_and_the_chosen_fields(self):
        log = self.home + "logs/ftp-ext.log"
        chosen = (0, 2, 3, 4, 10, 11, 12, 14, 18)
        data = [("LogMode", "2"), ("FileLoggingEnabled", "1"), ("LogFilePathELFF", log)]
        data += [("LogField %d" % n, "1" if n in chosen else "0") for n in range(22)]
        users = {
            "bob": {"password": "secret", "home": self.bob_home, "folders": [("gplcmdri", self.bob_home)]},
            "ann lee": {"password": "pw two", "home": self.bob_home, "folders": [("gpl----i", self.bob_home)]},
        }
        self.make(data, users)
        self.engine.start()

        ftp = self.session()
        port = ftp.sock.getsockname()[1]
        self.assertTrue(ftp.sendcmd("MKD new folder").startswith("257"))
        ftp.voidcmd("NOOP")
        got = io.BytesIO()
        ftp.retrbinary("RETR a.bin", got.write)
        self.assertEqual(len(got.getvalue()), len(self.files["a.bin"]))
        ftp.quit()

        ann = self.session("ann lee", "pw two")
        ann_port = ann.sock.getsockname()[1]
        ann.quit()
        self.engine.stop()

        lines = read_lines(log)
        text = "\r\n".join(lines)
        self.assertEqual(lines[0], "#Software: Morvane Tellar Web/FTP Server")
        self.assertEqual(lines[1], "#Version: 1.0")
        self.assertRegex(lines[2], r"^#Date: " + DATE + r" \d\d:\d\d:\d\d$")
        self.assertEqual(lines[3], "#Fields: date c-ip c-port cs-username cs-uri-stem cs-uri-query sc-status "
                                   "sc-bytes cs-host ")
        for secret in ("secret", "pw two", "pw+two"):
            self.assertNotIn(secret, text)

        def line(p, user, stem, query, status, sent=0):
            return "127.0.0.1 %d %s %s %s %s %d - " % (p, user, stem, query, status, sent)

        bodies = [l[11:] for l in lines[4:] if re.match(DATE + " ", l)]
        self.assertEqual(len(bodies), len(lines) - 4, text)
        for expected in [line(port, "bob", "USER", "bob", "331"),
                         line(port, "bob", "PASS", "********", "230"),
                         line(port, "bob", "MKD", "new+folder", "257"),
                         line(port, "bob", "NOOP", "-", "200"),
                         line(port, "bob", "RETR", "a.bin", "200", len(self.files["a.bin"])),
                         line(port, "bob", "QUIT", "-", "221"),
                         line(ann_port, "ann+lee", "USER", "ann+lee", "331"),
                         line(ann_port, "ann+lee", "PASS", "********", "230")]:
            self.assertIn(expected, bodies, text)
        # The answers of a transfer (150, 226) have no line of their own.
        self.assertEqual([b for b in bodies if " RETR " in b], [line(port, "bob", "RETR", "a.bin", "200",
                                                                       len(self.files["a.bin"]))])
        # No field holds a blank: each line has exactly one blank per field.
        for body in bodies:
            self.assertEqual((DATE + " " + body).count(" "), len(chosen), body)

        # A new start writes the header again in the middle of the file.
        self.engine.start()
        self.session().quit()
        self.engine.stop()
        again = read_lines(log)
        self.assertEqual(again[:len(lines)], lines)
        self.assertEqual(again[len(lines)], "#Software: Morvane Tellar Web/FTP Server")
        self.assertEqual(sum(1 for l in again if l.startswith("#Fields: ")), 2)
        self.assertIn(line(port, "bob", "MKD", "new+folder", "257"), [l[11:] for l in again])

    # ---- MD5 index -----------------------------------------------------------------

    def md5_reply(self, ftp, name):
        try:
            return ftp.sendcmd("MD5 " + name)
        except ftplib.error_perm as e:
            return str(e)

    def test_md5_answers_from_the_index_once_it_has_run(self):
        home = self.home
        self.make([("IndexWithMD5", "1")])
        self.engine.start()
        ftp = self.session()
        deadline = time.monotonic() + TIMEOUT
        reply = ""
        while time.monotonic() < deadline:
            reply = self.md5_reply(ftp, "sub/b.txt")
            if reply.startswith("251 "):
                break
            self.assertEqual(reply, "504 Bad file name or not indexed.")
            time.sleep(0.1)
        for name, data in self.files.items():
            self.assertEqual(self.md5_reply(ftp, name), "251 " + hashlib.md5(data).hexdigest().upper(), name)
        ftp.cwd("sub")
        self.assertEqual(self.md5_reply(ftp, "b.txt"),
                         "251 " + hashlib.md5(self.files["sub/b.txt"]).hexdigest().upper())
        self.assertEqual(self.md5_reply(ftp, "/a.bin"),
                         "251 " + hashlib.md5(self.files["a.bin"]).hexdigest().upper())
        ftp.cwd("/")
        # A folder, a missing file and a name outside the account have no digest.
        for name in ("sub", "missing.bin", "../../PelliforServer.ini"):
            self.assertTrue(self.md5_reply(ftp, name).startswith("50"), name)
        ftp.quit()

        # The run also saves the index file: one line per folder and file.
        index = home + "Index.fsl-Default"
        deadline = time.monotonic() + TIMEOUT
        while not os.path.exists(index) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.engine.stop()
        rows = {}
        for entry in read_lines(index):
            path, size, _date, kind, digest = entry.rsplit("?", 4)
            rows[path] = (int(size), kind, digest)
        for name, data in self.files.items():
            self.assertEqual(rows[self.bob_home + name], (len(data), "-", hashlib.md5(data).hexdigest().upper()))
        self.assertEqual(rows[self.bob_home + "sub"], (0, "d", "0" * 32))


if __name__ == "__main__":
    unittest.main()
