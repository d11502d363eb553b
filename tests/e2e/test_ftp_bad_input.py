"""Bad input to the real engine's FTP server: overlong lines, binary garbage,
commands out of order, a data connection that never comes, clients that
vanish in the middle of a transfer, and an upload that meets a full disk
(a file-size limit on the engine). The engine must answer, keep its files,
keep serving other sessions, and give back every descriptor."""

import ftplib
import hashlib
import io
import os
import random
import resource
import shutil
import signal
import socket
import struct
import tempfile
import time
import unittest

import ftp_engine
from ftp_engine import EngineHome, fd_count, read_ini

ENGINE = os.environ.get("TELLAR_ENGINE", "")
USER, PASSWORD = "bad", "inpu7"
TIMEOUT = 20
FILE_LIMIT = 4 << 20  # bytes the engine may write to one file in the disk-full test


class Control(ftp_engine.Control):
    def login(self):
        self.login_as(USER, PASSWORD)


def reset_close(sock):
    """Closes with a reset, as a client that vanishes does."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def vanish(ftp, *data):
    """An ftplib client and its data connections gone with resets (its
    reply file holds the control socket open, so it is closed too)."""
    for sock in data:
        reset_close(sock)
    ftp.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    if ftp.file:
        ftp.file.close()
    ftp.sock.close()


def pasv_address(reply):
    numbers = reply[reply.index("(") + 1:reply.index(")")].split(",")
    return ".".join(numbers[:4]), int(numbers[4]) * 256 + int(numbers[5])


def fd_targets(pid):
    out = []
    for fd in sorted(os.listdir("/proc/%d/fd" % pid), key=int):
        try:
            out.append("%s->%s" % (fd, os.readlink("/proc/%d/fd/%s" % (pid, fd))))
        except OSError:
            pass
    return ", ".join(out)


def sha(data):
    return hashlib.sha256(data).hexdigest()


class BadInputBase(unittest.TestCase):
    limit_file_size = False
    account_keys = ()

    def setUp(self):
        self.assertTrue(ENGINE and os.path.exists(ENGINE), "TELLAR_ENGINE must name the engine")
        self.tmp = tempfile.mkdtemp(prefix="tellar-ftp-bad-")
        self.files = self.tmp + "/files/"
        os.makedirs(self.files + "sub")
        rng = random.Random(11)
        self.keep = b"keep me as I am\r\n" * 100
        self.big = bytes(rng.getrandbits(8) for _ in range(256 * 1024)) * 64  # 16 MiB
        with open(self.files + "keep.txt", "wb") as f:
            f.write(self.keep)
        with open(self.files + "big.bin", "wb") as f:
            f.write(self.big)
        preexec = self.limit_engine if self.limit_file_size else None
        self.server = EngineHome(ENGINE, {
            USER: {"password": PASSWORD, "home": self.files, "folders": [("gplcmdri", self.files)],
                   "keys": list(self.account_keys)},
        }, home=self.tmp, preexec_fn=preexec)
        self.server.start()
        self.controls = []
        time.sleep(0.3)
        self.base_fds = fd_count(self.server.pid)

    def tearDown(self):
        for c in self.controls:
            c.close()
        self.server.cleanup()
        shutil.rmtree(self.tmp, ignore_errors=True)

    @staticmethod
    def limit_engine():
        # A file-size limit stands in for a full disk: writes past it fail
        # with an error (the signal that would end the process is ignored,
        # as a full disk sends none).
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (FILE_LIMIT, FILE_LIMIT))

    def control(self, login=True):
        c = Control(self.server.ftp_port)
        self.controls.append(c)
        if login:
            c.login()
        return c

    def ftp(self):
        f = ftplib.FTP()
        f.connect("127.0.0.1", self.server.ftp_port, timeout=TIMEOUT)
        f.login(USER, PASSWORD)
        return f

    def assert_still_serving(self):
        self.assertTrue(self.server.alive(), "the engine ended")
        f = self.ftp()
        got = io.BytesIO()
        f.retrbinary("RETR keep.txt", got.write)
        self.assertEqual(got.getvalue(), self.keep)
        f.quit()

    def assert_files_kept(self):
        with open(self.files + "keep.txt", "rb") as f:
            self.assertEqual(f.read(), self.keep, "keep.txt changed")
        with open(self.files + "big.bin", "rb") as f:
            self.assertEqual(sha(f.read()), sha(self.big), "big.bin changed")

    def assert_descriptors_back(self):
        for c in self.controls:
            c.close()
        self.controls = []
        deadline = time.monotonic() + TIMEOUT
        while fd_count(self.server.pid) > self.base_fds and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertLessEqual(fd_count(self.server.pid), self.base_fds,
                             "descriptors left behind: %s" % fd_targets(self.server.pid))


class BadInput(BadInputBase):
    def test_overlong_lines_end_only_their_own_session(self):
        bystander = self.control()
        cases = [
            ("no line end at all", b"A" * 20000),
            ("a line end far too late", b"STOR " + b"x" * 9000 + b"\r\nNOOP\r\n"),
            ("before the login", None),
        ]
        for name, data in cases:
            with self.subTest(name):
                c = self.control(login=data is not None)
                if data is None:
                    self.assertTrue(c.reply().startswith("220"))
                c.send(data if data is not None else b"USER " + b"u" * 10000 + b"\r\n")
                self.assertEqual(c.reply(), "500 Command too long")
                self.assertTrue(c.closed_by_server(), "the session stays after an overlong line")
        # The longest line that fits is still a command.
        c = self.control()
        self.assertTrue(c.cmd("NOOP " + "p" * 8000).startswith("200"))
        self.assertTrue(bystander.cmd("NOOP").startswith("200"))
        self.assert_still_serving()
        self.assert_descriptors_back()

    def test_binary_garbage_gets_answers_and_changes_nothing(self):
        rng = random.Random(5)
        for logged_in in (False, True):
            with self.subTest(logged_in=logged_in):
                c = self.control(login=logged_in)
                if not logged_in:
                    self.assertTrue(c.reply().startswith("220"))
                lines = []
                for _ in range(300):
                    chunk = bytes(rng.getrandbits(8) for _ in range(rng.randint(0, 200)))
                    lines.append(chunk.replace(b"\n", b" "))
                # NUL bytes, telnet commands, lone CRs and 8-bit bytes in one go.
                lines += [b"\x00\x00\x00", b"\xff\xf4\xff\xfd\x06", b"\r\r\r", b"\x80\xfe\xff\xff", b""]
                c.send(b"\r\n".join(lines) + b"\r\nNOOP\r\n")
                replies = []
                while True:
                    reply = c.reply()
                    replies.append(reply)
                    if reply.startswith("200"):
                        break
                    self.assertLess(len(replies), len(lines) + 2, "no answer to the NOOP")
                for reply in replies:
                    self.assertRegex(reply[:4], r"^[1-5][0-9][0-9][ -]$", reply)
                self.assertTrue(c.cmd("PWD").startswith("257" if logged_in else "530"))
        self.assert_files_kept()
        self.assertEqual(sorted(os.listdir(self.files)), ["big.bin", "keep.txt", "sub"])
        self.assert_still_serving()

    def test_commands_out_of_order_are_refused(self):
        before_login = [
            ("RETR keep.txt", "530"), ("STOR x.bin", "530"), ("DELE keep.txt", "530"), ("LIST", "530"),
            ("PASS " + PASSWORD, "503"), ("RNTO keep.txt", "530"), ("CWD sub", "530"), ("PASV", "530"),
        ]
        c = self.control(login=False)
        self.assertTrue(c.reply().startswith("220"))
        for command, code in before_login:
            with self.subTest(command):
                self.assertEqual(c.cmd(command)[:3], code, command)
        self.assertTrue(c.cmd("USER " + USER).startswith("331"))
        self.assertEqual(c.cmd("RETR keep.txt")[:3], "530", "a command between USER and PASS")
        self.assertTrue(c.cmd("PASS " + PASSWORD).startswith("230"))
        # Refused (a 5xx reply), whatever the code the server chooses.
        after_login = [
            "RNTO new.txt", "REST abc", "REST -5", "CWD keep.txt", "RMD nosuch", "DELE sub", "RNFR nosuch",
            "PORT 1,2,3", "PORT 127,0,0,1,0,21", "MODE Q", "USER " + USER, "SIZE sub", "RETR sub",
            "MKD keep.txt", "RETR ../../../../etc/passwd", "MDTM nosuch",
        ]
        for command in after_login:
            with self.subTest(command):
                self.assertEqual(c.cmd(command)[:1], "5", command)
        self.assertEqual(c.cmd("PWD"), '257 "/" is current directory.')
        # ABOR and CDUP with nothing to do; REST and a rename in the right
        # order still work afterwards.
        self.assertTrue(c.cmd("ABOR").startswith("2"))
        self.assertTrue(c.cmd("CDUP").startswith("2"))
        self.assertEqual(c.cmd("PWD"), '257 "/" is current directory.')
        self.assertTrue(c.cmd("REST 100").startswith("350"))
        self.assertTrue(c.cmd("REST 0").startswith("350"))
        self.assert_files_kept()
        self.assertEqual(sorted(os.listdir(self.files)), ["big.bin", "keep.txt", "sub"])

    def test_a_data_connection_that_never_comes(self):
        c = self.control()
        # A download waiting for its passive connection; ABOR ends the wait.
        host, port = pasv_address(c.cmd("PASV"))
        self.assertTrue(c.cmd("RETR big.bin").startswith("150"))
        time.sleep(0.5)
        self.assertTrue(c.cmd("ABOR").startswith("2"))
        self.assertTrue(c.cmd("NOOP").startswith("200"))
        with self.assertRaises(OSError, msg="the passive port still listens after ABOR"):
            socket.create_connection((host, port), timeout=2).close()
        # Another transfer on the same session works.
        host, port = pasv_address(c.cmd("PASV"))
        data = socket.create_connection((host, port), timeout=TIMEOUT)
        self.assertTrue(c.cmd("RETR keep.txt").startswith("150"))
        got = b""
        while True:
            chunk = data.recv(65536)
            if not chunk:
                break
            got += chunk
        data.close()
        self.assertEqual(got, self.keep)
        self.assertTrue(c.reply().startswith("226"))
        # Sessions that leave with a passive port open, with and without a
        # waiting transfer: the ports are given back.
        ports = []
        for command in (None, "STOR never.bin", "LIST"):
            s = self.control()
            ports.append(pasv_address(s.cmd("PASV")))
            if command:
                self.assertTrue(s.cmd(command).startswith("150"))
            reset_close(s.sock)
            self.controls.remove(s)
        self.assert_descriptors_back()
        for host, port in ports:
            with self.assertRaises(OSError, msg="a passive port of a gone session still listens"):
                socket.create_connection((host, port), timeout=2).close()
        self.assert_still_serving()

    def test_clients_that_vanish_mid_transfer(self):
        # Downloads cut by a reset of both connections, at several points.
        for cut in (0, 1 << 16, 1 << 20, 5 << 20):
            with self.subTest(download_cut=cut):
                f = self.ftp()
                f.voidcmd("TYPE I")
                data = f.transfercmd("RETR big.bin")
                got = 0
                while got < cut:
                    chunk = data.recv(65536)
                    if not chunk:
                        break
                    got += len(chunk)
                vanish(f, data)
        # Uploads cut the same way; the part that arrived is kept under the
        # upload's own name and nothing else changes.
        for cut in (0, 1 << 20):
            with self.subTest(upload_cut=cut):
                f = self.ftp()
                f.voidcmd("TYPE I")
                data = f.transfercmd("STOR cut%d.bin" % cut)
                data.sendall(self.big[:cut])
                vanish(f, data)
        # A client that vanishes between the transfer command and the data.
        f = self.ftp()
        f.voidcmd("TYPE I")
        f.sendcmd("PASV")
        f.putcmd("RETR big.bin")
        vanish(f)

        self.assert_descriptors_back()
        self.assert_files_kept()
        for cut in (0, 1 << 20):
            name = self.files + "cut%d.bin" % cut
            if os.path.exists(name):
                with open(name, "rb") as part:
                    content = part.read()
                self.assertEqual(content, self.big[:len(content)], "an upload's part is not what was sent")
        # A full download still arrives whole.
        f = self.ftp()
        got = io.BytesIO()
        f.retrbinary("RETR big.bin", got.write, blocksize=1 << 16)
        self.assertEqual(sha(got.getvalue()), sha(self.big))
        f.quit()
        self.assert_still_serving()


class DiskFull(BadInputBase):
    limit_file_size = True
    account_keys = [("Maximum Quota", str(1 << 30))]

    def test_an_upload_that_meets_a_full_disk_fails_and_harms_nothing(self):
        f = self.ftp()
        f.voidcmd("TYPE I")
        # Larger than the disk takes: the upload is refused with an error
        # reply (and its data connection closed), not reported as done.
        with self.assertRaises((ftplib.error_temp, ftplib.error_perm, OSError)) as failed:
            f.storbinary("STOR full.bin", io.BytesIO(self.big), blocksize=1 << 16)
        if isinstance(failed.exception, OSError):
            # The data connection went first; the reply follows on the
            # control connection.
            reply = _reply_after_failure(f)
            self.assertRegex(reply, r"^[45]\d\d ", reply)
        self.assertLessEqual(os.path.getsize(self.files + "full.bin"), FILE_LIMIT)
        # The session goes on, and a small upload works.
        self.assertTrue(f.voidcmd("NOOP").startswith("200"))
        f.storbinary("STOR small.bin", io.BytesIO(b"small" * 100))
        with open(self.files + "small.bin", "rb") as small:
            self.assertEqual(small.read(), b"small" * 100)
        # Appending past the limit to a file that exists keeps what it held.
        with self.assertRaises((ftplib.error_temp, ftplib.error_perm, OSError)):
            f.storbinary("APPE keep.txt", io.BytesIO(self.big), blocksize=1 << 16)
        f.close()
        with open(self.files + "keep.txt", "rb") as kept:
            self.assertEqual(kept.read(len(self.keep)), self.keep)
        with open(self.files + "big.bin", "rb") as f2:
            self.assertEqual(sha(f2.read()), sha(self.big))
        self.assert_descriptors_back()
        self.assertTrue(self.server.alive(), "the engine ended")
        g = self.ftp()
        g.quit()
        self.assertEqual(self.server.stop(), 0)
        # The quota was charged with what reached the disk, not with what
        # the failed writes were asked to store.
        stored = (os.path.getsize(self.files + "full.bin") + os.path.getsize(self.files + "small.bin") +
                  os.path.getsize(self.files + "keep.txt") - len(self.keep))
        usage = int(read_ini(self.tmp + "/usersgroups.ini")[USER]["Usage Quota"])
        self.assertEqual(usage, stored)


def _reply_after_failure(f):
    try:
        return f.getresp()
    except ftplib.Error as e:
        return str(e)


if __name__ == "__main__":
    unittest.main()
