"""The real engine's FTP server against hostile clients: clients that never
read their replies, commands smuggled in front of a TLS handshake, rights
dodged through other commands and symbolic links, special files in place
of regular ones, a folder swapped with a link out of the folders while
files are read, written, renamed and removed in it, sessions that never log in, and data connections that carry
no transfer. The engine must keep its bounds and its rules and keep serving
everybody else."""

import ftplib
import io
import os
import select
import shutil
import socket
import ssl
import tempfile
import threading
import time
import unittest

from ftp_engine import Control, EngineHome, LinkSwapper, make_certificate, rss_bytes, unverified_tls_context

ENGINE = os.environ.get("TELLAR_ENGINE", "")
TIMEOUT = 20
RW, RW_PASSWORD = "bob", "bobs-pw"
RO, RO_PASSWORD = "reader", "reads-pw"
CHANGER, CHANGER_PASSWORD = "changer", "changes-pw"
FULL = "gplcmdri"
READ_ONLY = "g-lc---i"


def pasv_address(reply):
    numbers = reply[reply.index("(") + 1:reply.index(")")].split(",")
    return ".".join(numbers[:4]), int(numbers[4]) * 256 + int(numbers[5])


class HostileBase(unittest.TestCase):
    """One engine with TLS, a full-rights account and a read-only account,
    both on the same folder; a folder beside it that no account may reach."""

    server_data = ()

    @classmethod
    def setUpClass(cls):
        if not ENGINE or not os.path.exists(ENGINE):
            raise unittest.SkipTest("TELLAR_ENGINE must name the engine")
        cls.tmp = tempfile.mkdtemp(prefix="tellar-ftp-hostile-")
        cls.files = cls.tmp + "/files/"
        cls.outside = cls.tmp + "/outside/"
        os.makedirs(cls.files + "sub")
        os.makedirs(cls.outside)
        with open(cls.files + "a.txt", "wb") as f:
            f.write(b"alpha\r\n" * 100)
        with open(cls.outside + "secret.txt", "wb") as f:
            f.write(b"not yours\r\n")
        os.symlink(cls.outside + "secret.txt", cls.files + "secret-link")
        os.mkfifo(cls.files + "pipe")
        certificate = make_certificate(cls.tmp + "/")
        if certificate is None:
            raise unittest.SkipTest("openssl is not installed")
        cert, key, made = certificate
        assert made.returncode == 0, made.stderr
        cls.server = EngineHome(ENGINE, {
            RW: {"password": RW_PASSWORD, "home": cls.files, "folders": [(FULL, cls.files)]},
            RO: {"password": RO_PASSWORD, "home": cls.files, "folders": [(READ_ONLY, cls.files)]},
            CHANGER: {"password": CHANGER_PASSWORD, "home": cls.files, "folders": [(READ_ONLY, cls.files)],
                      "keys": [("Change Password Enabled", "1")]},
        }, home=cls.tmp, server_data=cls.server_data,
            sections=[("EncryptionSettings", [("SSLEnabled", "1"), ("CertFile", cert), ("PrivateKey", key)])])
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.cleanup()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.controls = []

    def tearDown(self):
        for c in self.controls:
            c.close()

    def control(self, user=None, password=None):
        c = Control(self.server.ftp_port, timeout=TIMEOUT)
        self.controls.append(c)
        if user:
            c.login_as(user, password)
        return c

    def data_connection(self, c):
        reply = c.cmd("PASV")
        self.assertTrue(reply.startswith("227"), reply)
        return socket.create_connection(pasv_address(reply), timeout=TIMEOUT)

    def assert_serving(self):
        """Another client logs in and lists at once."""
        self.assertTrue(self.server.alive(), "the engine ended")
        f = ftplib.FTP()
        f.connect("127.0.0.1", self.server.ftp_port, timeout=5)
        f.login(RW, RW_PASSWORD)
        self.assertIn("a.txt", f.nlst())
        f.quit()


class UnreadReplies(HostileBase):
    def test_a_client_that_never_reads_its_replies_holds_bounded_memory(self):
        c = self.control()
        self.assertTrue(c.reply().startswith("220"))
        base = rss_bytes(self.server.pid)
        chunk = b"FEAT\r\n" * 10000
        sent, limit = 0, 16 << 20
        c.sock.setblocking(False)
        grown = 0
        while sent < limit:
            # Writable within two seconds, or the engine has stopped reading.
            _, writable, _ = select.select([], [c.sock], [], 2)
            if not writable:
                break
            try:
                sent += c.sock.send(chunk)
            except BlockingIOError:
                continue
            grown = rss_bytes(self.server.pid) - base
            if grown > 64 << 20:
                break
        self.assertLess(grown, 32 << 20, "the engine grew by %d bytes after %d bytes of FEAT" % (grown, sent))
        self.assertLess(sent, limit, "the engine read every command while no reply was read")
        self.assert_serving()
        # Once the client reads, the held commands are answered.
        c.sock.setblocking(True)
        for _ in range(100):
            self.assertEqual(c.reply().splitlines()[-1], "211 END")


class PipelinedBehindAuth(HostileBase):
    def test_commands_sent_in_plain_text_behind_auth_are_dropped(self):
        c = self.control()
        self.assertTrue(c.reply().startswith("220"))
        c.send(("AUTH TLS\r\nUSER %s\r\nPASS %s\r\nCWD /sub\r\n" % (RW, RW_PASSWORD)).encode())
        self.assertEqual(c.reply(), "234 Using authentication type TLS")
        self.assertEqual(c.buf, b"")
        tls = unverified_tls_context().wrap_socket(c.sock, server_hostname="127.0.0.1")
        c.sock = tls
        # Nothing of the plain-text commands ran: not logged in, no replies.
        self.assertEqual(c.cmd("PWD"), "530 Please login with USER and PASS.")
        self.assertTrue(c.cmd("USER " + RO).startswith("331"))
        self.assertTrue(c.cmd("PASS " + RO_PASSWORD).startswith("230"))
        self.assertIn('"/"', c.cmd("PWD"))


class RightsThroughOtherCommands(HostileBase):
    def test_mfmt_needs_the_put_right_and_stays_inside_the_folders(self):
        before = os.stat(self.files + "a.txt").st_mtime
        secret_before = os.stat(self.outside + "secret.txt").st_mtime
        ro = self.control(RO, RO_PASSWORD)
        self.assertTrue(ro.cmd("MFMT 20000101000000 a.txt").startswith("550"))
        rw = self.control(RW, RW_PASSWORD)
        self.assertTrue(rw.cmd("MFMT 20000101000000 secret-link").startswith("550"))
        self.assertEqual(os.stat(self.files + "a.txt").st_mtime, before)
        self.assertEqual(os.stat(self.outside + "secret.txt").st_mtime, secret_before)
        # The put right inside the folders still sets the time.
        with open(self.files + "mine.txt", "wb") as f:
            f.write(b"x")
        self.assertEqual(rw.cmd("MFMT 20000101000001 mine.txt"), "213 Modify=20000101000001; mine.txt")
        self.assertEqual(os.stat(self.files + "mine.txt").st_mtime, 946684801)


    def test_mlst_of_a_link_out_of_the_folders_shows_nothing_of_its_target(self):
        c = self.control(RW, RW_PASSWORD)
        self.assertEqual(c.cmd("MLST secret-link"), "501 Permission denied.")
        self.assertTrue(c.cmd("MLST a.txt").startswith("250-"))

    def test_a_password_that_cannot_be_stored_is_not_reported_as_changed(self):
        c = self.control(CHANGER, CHANGER_PASSWORD)
        reply = c.cmd(b"CHPWD new\xf5pw\r\n".decode("latin-1"))
        self.assertTrue(reply.startswith("501"), reply)
        again = self.control(CHANGER, CHANGER_PASSWORD)
        self.assertTrue(again.cmd("PWD").startswith("257"))


class ControlBytes(HostileBase):
    def test_control_bytes_of_a_command_are_never_echoed(self):
        c = self.control()
        self.assertTrue(c.reply().startswith("220"))
        c.send(b"USER ann\rie\x1b[2J\r\n")
        self.assertEqual(c.reply(), "331 Password required for ann?ie?[2J.")
        c.send(b"PASS \r\n")
        self.assertTrue(c.reply().startswith("530"))
        c = self.control(RO, RO_PASSWORD)
        c.send(b"REST 1\r2\x7f\r\n")
        self.assertEqual(c.reply(), "501 Syntax error in parameter: '1?2?' is not a valid integer value.")


class SpecialFiles(HostileBase):
    def test_a_fifo_is_refused_by_every_file_command_and_blocks_nobody(self):
        c = self.control(RW, RW_PASSWORD)
        for command in ("STOR pipe", "APPE pipe", "RETR pipe"):
            data = self.data_connection(c)
            reply = c.cmd(command)
            self.assertTrue(reply.startswith("5"), "%s: %s" % (command, reply))
            data.close()
            self.assertTrue(c.cmd("NOOP").startswith("200"), command)
        self.assertTrue(c.cmd("RNFR pipe").startswith("5"))
        with open(self.files + "plain.txt", "wb") as f:
            f.write(b"p")
        self.assertTrue(c.cmd("RNFR plain.txt").startswith("350"))
        self.assertTrue(c.cmd("RNTO pipe").startswith("5"))
        self.assertTrue(os.path.exists(self.files + "plain.txt"))
        self.assert_serving()

    def test_a_read_only_account_cannot_rename_a_fifo(self):
        c = self.control(RO, RO_PASSWORD)
        self.assertTrue(c.cmd("RNFR pipe").startswith("5"))


class DataConnectionsWithoutTransfer(HostileBase):
    def test_a_data_connection_of_a_refused_command_gives_no_reply(self):
        c = self.control(RO, RO_PASSWORD)
        c.cmd("TYPE I")
        data = self.data_connection(c)
        self.assertTrue(c.cmd("RETR a.txt").startswith("150"))
        got = b""
        while True:
            block = data.recv(65536)
            if not block:
                break
            got += block
        data.close()
        self.assertEqual(c.reply(), "226 File sent ok")
        self.assertEqual(got, b"alpha\r\n" * 100)
        for refused in ("STOR new.txt", "RETR missing.txt"):
            data = self.data_connection(c)
            reply = c.cmd(refused)
            self.assertFalse(reply.startswith("1"), reply)
            data.close()
            # The next replies are those of the next commands.
            c.send(b"NOOP\r\nNOOP\r\n")
            self.assertTrue(c.reply().startswith("200"), refused)
            self.assertTrue(c.reply().startswith("200"), refused)
        self.assertTrue(c.cmd("PWD").startswith("257"))


class SessionsThatNeverLogIn(HostileBase):
    server_data = [("LoginTimeOut", "2"), ("MaxPendingLoginsPerIP", "3")]

    def test_commands_before_a_login_do_not_extend_the_login_time(self):
        c = self.control()
        self.assertTrue(c.reply().startswith("220"))
        closed = threading.Event()

        def keep_busy():
            try:
                while not closed.is_set():
                    c.sock.sendall(b"NOOP\r\n")
                    closed.wait(0.3)
            except OSError:
                pass

        busy = threading.Thread(target=keep_busy)
        busy.start()
        deadline = time.monotonic() + 10
        ended = False
        try:
            # Replies to the NOOPs, then the end of the connection.
            while not ended and time.monotonic() < deadline:
                try:
                    ended = c.sock.recv(65536) == b""
                except ConnectionResetError:
                    ended = True
        finally:
            closed.set()
            busy.join()
        self.assertTrue(ended, "a session that never logged in was kept")

    def test_one_address_holds_a_bounded_number_of_sessions_before_login(self):
        waiting = [self.control() for _ in range(3)]
        for c in waiting:
            self.assertTrue(c.reply().startswith("220"))
        refused = self.control()
        self.assertEqual(refused.reply(), "421 Too many connections from your address.")
        self.assertTrue(refused.closed_by_server())
        # A login makes room.
        self.assertTrue(waiting[0].cmd("USER " + RW).startswith("331"))
        self.assertTrue(waiting[0].cmd("PASS " + RW_PASSWORD).startswith("230"))
        admitted = self.control()
        self.assertTrue(admitted.reply().startswith("220"))


class ParallelGuessing(HostileBase):
    server_data = [("AntiHammeringEnabled", "1")]

    def test_failed_logins_of_one_address_pause_it_across_connections(self):
        guesses = [self.control() for _ in range(3)]
        for c in guesses:
            self.assertTrue(c.reply().startswith("220"))
            self.assertTrue(c.cmd("USER " + RW).startswith("331"))
        started = time.monotonic()
        for c in guesses:
            c.send("PASS guess")
        for c in guesses:
            self.assertEqual(c.line(), "530-Anti-hammering pause...")
        finished = []
        for c in guesses:
            self.assertEqual(c.line(), "530 Login incorrect.")
            finished.append(time.monotonic() - started)
        # Three failures of one address: three pauses of two seconds, one
        # after the other, however many connections carry them.
        self.assertGreaterEqual(finished[-1], 5.5, finished)


class UniqueUploads(HostileBase):
    def test_stou_keeps_its_upload(self):
        c = self.control(RW, RW_PASSWORD)
        c.cmd("TYPE I")
        data = self.data_connection(c)
        reply = c.cmd("STOU")
        self.assertTrue(reply.startswith("150"), reply)
        data.sendall(b"unique bytes")
        data.close()
        reply = c.reply()
        self.assertTrue(reply.startswith("250 '"), reply)
        name = reply.split("'")[1]
        with open(self.files + name, "rb") as f:
            self.assertEqual(f.read(), b"unique bytes")

    def test_stou_without_the_put_right_creates_nothing(self):
        before = set(os.listdir(self.files))
        c = self.control(RO, RO_PASSWORD)
        data = self.data_connection(c)
        reply = c.cmd("STOU")
        self.assertTrue(reply.startswith("5"), reply)
        data.close()
        self.assertTrue(c.cmd("NOOP").startswith("200"))
        self.assertEqual(set(os.listdir(self.files)), before)



class LinkSwaps(HostileBase):
    def test_a_link_swapped_in_never_leads_out_of_the_folders(self):
        # "swap/" trades places all the time with a link to a folder that
        # no account may reach.
        swap, away = self.files + "swap/", self.tmp + "/away/"
        os.makedirs(swap)
        os.makedirs(away)
        for folder, text in ((swap, b"inside\r\n"), (away, b"AWAY from the folders\r\n")):
            for name in ("page.txt", "victim.txt", "old.txt"):
                with open(folder + name, "wb") as f:
                    f.write(text)
        os.symlink(away.rstrip("/"), self.files + ".swap-link")
        f = ftplib.FTP()
        f.connect("127.0.0.1", self.server.ftp_port, timeout=TIMEOUT)
        f.login(RW, RW_PASSWORD)
        with LinkSwapper(swap.rstrip("/"), self.files + ".swap-link") as swapper:
            for i in range(400):
                kind = i % 8
                try:
                    if kind < 4:
                        data = io.BytesIO()
                        f.retrbinary("RETR swap/page.txt", data.write)
                        swapper.reached(b"AWAY" in data.getvalue())
                    elif kind == 4:
                        f.delete("swap/victim.txt")
                    elif kind == 5:
                        f.storbinary("STOR swap/dropped.txt", io.BytesIO(b"dropped"))
                    elif kind == 6:
                        f.rename("swap/old.txt", "swap/new.txt")
                    else:
                        f.mkd("swap/made")
                        f.rmd("swap/made")
                except (ftplib.error_perm, ftplib.error_temp):
                    pass  # refused or failed while the link stands in its place
        f.close()
        # Nothing out there was removed, renamed, written or made.
        swapper.assert_never_led_out(self, away, ["old.txt", "page.txt", "victim.txt"])
        with open(away + "page.txt", "rb") as fh:
            self.assertEqual(fh.read(), b"AWAY from the folders\r\n")
        os.remove(self.files + ".swap-link")
        shutil.rmtree(swap)
        self.assert_serving()

if __name__ == "__main__":
    unittest.main()
