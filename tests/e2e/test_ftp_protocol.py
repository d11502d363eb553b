"""End-to-end test of the FTP protocol engine: the FTP harness server with one
account, driven by Python's ftplib, raw sockets, curl and openssl s_client on
loopback."""

import ftplib
import hashlib
import io
import os
import shutil
import socket
import ssl
import struct
import subprocess
import tempfile
import time
import unittest

from ftp_engine import free_port_pair, stop_process

HARNESS = os.environ.get("TELLAR_FTP_HARNESS", "")
USER = "bob"
PASSWORD = "s3cret"
TIMEOUT = 10


def make_certificate(folder):
    cert = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "2",
         "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", cert],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    return cert, key


class Harness:
    """One running harness server in its own folder."""

    def __init__(self, root, *extra):
        self.proc = subprocess.Popen(
            [HARNESS, "--user", USER, "--pass", PASSWORD, "--root", root, "--lifetime", "120", *extra],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("PORT "):
            self.stop()
            raise RuntimeError("harness did not start: " + line + self.proc.stderr.read())
        self.port = int(line.split()[1])

    def stop(self):
        stop_process(self.proc, 5, close_streams=True)


class RawControl:
    """A control connection that reads reply lines one by one."""

    def __init__(self, port, source="127.0.0.1"):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT,
                                             source_address=(source, 0))
        self.buf = b""

    def line(self):
        while b"\r\n" not in self.buf:
            data = self.sock.recv(4096)
            if not data:
                raise EOFError("connection closed; held " + repr(self.buf))
            self.buf += data
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line.decode("latin-1")

    def send(self, data):
        self.sock.sendall(data if isinstance(data, bytes) else data.encode("latin-1") + b"\r\n")

    def cmd(self, text):
        self.send(text)
        return self.line()

    def login(self):
        assert self.line().startswith("220")
        assert self.cmd("USER " + USER).startswith("331")
        reply = self.cmd("PASS " + PASSWORD)
        assert reply.startswith("230"), reply

    def closed(self):
        """True when the server closes the connection (after any held lines)."""
        try:
            while True:
                data = self.sock.recv(4096)
                if not data:
                    return True
        except (ConnectionResetError, socket.timeout):
            return False

    def close(self):
        self.sock.close()


class FtpProtocolTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not HARNESS or not os.path.exists(HARNESS):
            raise unittest.SkipTest("TELLAR_FTP_HARNESS not set")
        cls.tmp = tempfile.mkdtemp(prefix="tellar-ftp-e2e-")
        cls.cert, cls.key = make_certificate(cls.tmp)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.root = tempfile.mkdtemp(dir=self.tmp)
        with open(os.path.join(self.root, "hello.txt"), "wb") as f:
            f.write(b"hello world\n")
        self.servers = []
        self.clients = []

    def tearDown(self):
        for c in self.clients:
            try:
                c.close()
            except Exception:
                pass
        for s in self.servers:
            s.stop()

    def start(self, *extra):
        server = Harness(self.root, *extra)
        self.servers.append(server)
        return server

    def ftp(self, server, passive=True):
        f = ftplib.FTP()
        f.connect("127.0.0.1", server.port, timeout=TIMEOUT)
        f.login(USER, PASSWORD)
        f.set_pasv(passive)
        self.clients.append(f)
        return f

    def raw(self, server, source="127.0.0.1"):
        c = RawControl(server.port, source)
        self.clients.append(c)
        return c

    # ---- login, listing and transfers -------------------------------------------

    def test_login_list_download_upload_passive_and_active(self):
        server = self.start()
        payload = os.urandom(300000)
        for passive in (True, False):
            with self.subTest(passive=passive):
                f = self.ftp(server, passive)
                self.assertEqual(f.sendcmd("PWD"), '257 "/" is current directory.')
                lines = []
                self.assertTrue(f.retrlines("LIST", lines.append).startswith("226"))
                self.assertTrue(any(l.endswith(" hello.txt") for l in lines), lines)
                got = io.BytesIO()
                self.assertEqual(f.retrbinary("RETR hello.txt", got.write), "226 File sent ok")
                self.assertEqual(got.getvalue(), b"hello world\n")
                name = "up-%s.bin" % passive
                self.assertEqual(f.storbinary("STOR " + name, io.BytesIO(payload)), "226 File received ok")
                with open(os.path.join(self.root, name), "rb") as stored:
                    self.assertEqual(stored.read(), payload)
                back = io.BytesIO()
                f.retrbinary("RETR " + name, back.write)
                self.assertEqual(back.getvalue(), payload)
                self.assertIn(name, f.nlst())
                f.quit()

    def test_empty_upload_creates_the_file(self):
        server = self.start()
        f = self.ftp(server)
        self.assertEqual(f.storbinary("STOR empty.bin", io.BytesIO(b"")), "226 File received ok")
        self.assertEqual(os.path.getsize(os.path.join(self.root, "empty.bin")), 0)

    def test_stou_uploads_into_the_file_it_created(self):
        server = self.start()
        f = self.ftp(server)
        host, port = f.makepasv()
        conn = socket.create_connection((host, port), timeout=TIMEOUT)
        reply = f.sendcmd("STOU")
        self.assertTrue(reply.startswith("150 Opening data connection for FTP"), reply)
        name = reply[len("150 Opening data connection for "):-1]
        conn.sendall(b"unique data")
        conn.close()
        self.assertEqual(f.voidresp(), "250 '%s': file created." % name)
        with open(os.path.join(self.root, name), "rb") as stored:
            self.assertEqual(stored.read(), b"unique data")

    def test_folders_and_quoted_names(self):
        server = self.start()
        f = self.ftp(server)
        # A double quote is no part of a name on this server.
        with self.assertRaisesRegex(ftplib.error_perm, "^501 Invalid Parameter$"):
            f.sendcmd('MKD a"b')
        self.assertEqual(f.sendcmd("MKD a b"), '257 "a b": folder created.')
        self.assertTrue(f.sendcmd("CWD a b").startswith("250"))
        self.assertEqual(f.sendcmd("PWD"), '257 "/a b/" is current directory.')
        f.sendcmd("CDUP")
        self.assertEqual(f.sendcmd("PWD"), '257 "/" is current directory.')
        # ".." never climbs above the account's folder.
        f.sendcmd("CWD ../../..")
        self.assertEqual(f.sendcmd("PWD"), '257 "/" is current directory.')
        with self.assertRaises(ftplib.error_perm):
            f.retrbinary("RETR ../" + os.path.basename(self.tmp) + "/cert.pem", lambda b: None)

    def test_file_commands(self):
        server = self.start()
        f = self.ftp(server)
        self.assertEqual(f.sendcmd("SIZE hello.txt"), "213 12")
        # MD5 answers from the server's index, which is off here.
        with self.assertRaisesRegex(ftplib.error_perm, "^502 Command not enabled by admin.$"):
            f.sendcmd("MD5 hello.txt")
        self.assertEqual(f.sendcmd("MFMT 20200102030405 hello.txt"), "213 Modify=20200102030405; hello.txt")
        self.assertEqual(os.stat(os.path.join(self.root, "hello.txt")).st_mtime, 1577934245)  # the second asked for
        self.assertEqual(f.sendcmd("MDTM hello.txt"), "213 20200102030405")
        facts = dict(f.mlsd())
        self.assertEqual(facts["hello.txt"]["size"], "12")
        self.assertEqual(facts["hello.txt"]["type"], "file")
        self.assertEqual(f.storbinary("APPE hello.txt", io.BytesIO(b"more\n")), "226 File received ok")
        f.sendcmd("REST 6")
        got = io.BytesIO()
        f.retrbinary("RETR hello.txt", got.write)
        self.assertEqual(got.getvalue(), b"world\nmore\n")
        self.assertTrue(f.sendcmd("RNFR hello.txt").startswith("350"))
        self.assertTrue(f.sendcmd("RNTO renamed.txt").startswith("250"))
        self.assertTrue(os.path.exists(os.path.join(self.root, "renamed.txt")))
        self.assertTrue(f.sendcmd("DELE renamed.txt").startswith("250"))
        self.assertFalse(os.path.exists(os.path.join(self.root, "renamed.txt")))
        f.sendcmd("MKD sub")
        self.assertTrue(f.sendcmd("RMD sub").startswith("250"))
        with self.assertRaises(ftplib.error_perm):
            f.sendcmd("SIZE missing.txt")

    def test_download_cut_short_never_answers_226(self):
        with open(os.path.join(self.root, "big.bin"), "wb") as f:
            f.write(os.urandom(8 * 1024 * 1024))
        server = self.start()
        f = self.ftp(server)
        conn = f.transfercmd("RETR big.bin")
        conn.recv(1000)
        # A reset, never an orderly close, whatever is still unread.
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        conn.close()
        reply = f.getline()
        self.assertTrue(reply.startswith("501 Cannot RETR. "), reply)
        self.assertEqual(f.sendcmd("NOOP"), "200 Ok. Parameter was ''.")

    def test_passive_connection_closed_before_the_transfer_is_answered(self):
        server = self.start()
        c = self.raw(server)
        c.login()
        reply = c.cmd("PASV")
        n = reply[reply.index("(") + 1:reply.index(")")].split(",")
        data = socket.create_connection(("127.0.0.1", int(n[4]) * 256 + int(n[5])), timeout=TIMEOUT)
        # The server has seen the end of the connection once it closes its side.
        data.shutdown(socket.SHUT_WR)
        self.assertEqual(data.recv(1), b"")
        data.close()
        self.assertTrue(c.cmd("RETR hello.txt").startswith("150"))
        self.assertEqual(c.line(), "501 Cannot RETR. Error #10057")
        self.assertEqual(c.cmd("NOOP"), "200 Ok. Parameter was ''.")

    # ---- the command line ---------------------------------------------------------

    def test_command_parsing(self):
        server = self.start()
        c = self.raw(server)
        c.login()
        cases = [
            (b"NOOP x\r\n", "200 Ok. Parameter was 'x'."),
            (b"  noop  x \r\n", "200 Ok. Parameter was 'x '."),
            (b"NO\xff\xf4OP x\r\n", "200 Ok. Parameter was 'x'."),
            (b"\xff\xf2NOOP\r\n", "200 Ok. Parameter was ''."),
            (b"FOOBAR 1\r\n", "500 'FOOBAR': command not understood."),
            (b"frob\r\n", "500 'FROB': command not understood."),
            (b"   \r\n", "500 '': command not understood."),
            (b"\r\n", "500 '': command not understood."),
            (b"pwd\n", '257 "/" is current directory.'),
            (b"STRU F\r\n", "200 Ok. STRU parameter 'F' ignored."),
            (b"ABOR\r\n", "225 ABOR command successful."),
            (b"TYPE i\r\n", "200 Type set to i."),
            (b"TYPE L 8\r\n", '500 "TYPE L 8": command not understood.'),
            (b"SYST\r\n", "215 Morvane Tellar FTP Server on Windows NT."),
            (b"USER other\r\n", "503 Already logged in."),
            (b"PASS x\r\n", "503 Login with USER first."),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                c.send(line)
                self.assertEqual(c.line(), expected)
        # Two commands in one packet are answered in order.
        c.send(b"NOOP 1\r\nNOOP 2\r\n")
        self.assertEqual(c.line(), "200 Ok. Parameter was '1'.")
        self.assertEqual(c.line(), "200 Ok. Parameter was '2'.")

    def test_commands_before_login(self):
        server = self.start()
        c = self.raw(server)
        self.assertTrue(c.line().startswith("220"))
        self.assertEqual(c.cmd("SYST"), "530 Please login with USER and PASS.")
        self.assertEqual(c.cmd("PASV"), "530 Please login with USER and PASS.")
        self.assertEqual(c.cmd("PASS x"), "503 Login with USER first.")
        self.assertEqual(c.cmd("AUTH TLS"),
                         "501 SSL/TLS encryption not supported on this server. Contact server admin for enabling it.")
        self.assertEqual(c.cmd("QUIT"), "221 Good Bye!")
        self.assertTrue(c.closed())

    def test_overlong_line_is_refused_and_closed(self):
        server = self.start()
        c = self.raw(server)
        c.login()
        c.send(b"A" * 9000 + b"\r\n")
        self.assertEqual(c.line(), "500 Command too long")
        self.assertTrue(c.closed())
        # The server goes on serving others.
        f = self.ftp(server)
        self.assertEqual(f.sendcmd("NOOP"), "200 Ok. Parameter was ''.")

    def test_longest_line_that_fits_is_a_command(self):
        server = self.start()
        c = self.raw(server)
        c.login()
        reply = c.cmd("NOOP " + "x" * 2000)
        self.assertEqual(reply, "200 Ok. Parameter was '" + "x" * 2000 + "'.")

    # ---- PORT and PASV ------------------------------------------------------------

    def test_port_rules(self):
        server = self.start()
        c = self.raw(server)
        c.login()
        self.assertEqual(c.cmd("PORT 127,0,0,1,19,137"), "200 Port command successful.")
        self.assertEqual(c.cmd("PORT 127,0,0,2,19,137"), "501 Bad PORT syntax and FXP not allowed.")
        self.assertEqual(c.cmd("PORT 127,0,0,1,19"), "501 Bad PORT syntax and FXP not allowed.")
        self.assertEqual(c.cmd("PORT 127,0,0,1,0,80"), "501 Invalid PORT command.")
        self.assertEqual(c.cmd("PORT 127,0,0,1,1a,137"), "501 Invalid PORT command.")
        self.assertEqual(c.cmd("PORT 127,0,0,1,300,1"), "501 Invalid PORT command.")

    def test_port_to_another_host_with_fxp_allowed(self):
        server = self.start("--fxp-allowed")
        c = self.raw(server)
        c.login()
        self.assertEqual(c.cmd("PORT 127,0,0,2,19,137"), "200 Port command successful.")
        self.assertEqual(c.cmd("PORT 127,0,0,1,19"), "501 Invalid PORT command.")

    def test_passive_connection_from_another_address_is_not_taken(self):
        server = self.start()
        c = self.raw(server)
        c.login()
        reply = c.cmd("PASV")
        numbers = reply[reply.index("(") + 1:reply.index(")")].split(",")
        port = int(numbers[4]) * 256 + int(numbers[5])
        # A connection from someone else is dropped at once (reset or closed).
        try:
            stranger = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT,
                                                source_address=("127.0.0.2", 0))
            try:
                self.assertEqual(stranger.recv(10), b"")
            finally:
                stranger.close()
        except ConnectionResetError:
            pass
        data = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        self.assertTrue(c.cmd("RETR hello.txt").startswith("150"))
        received = b""
        while True:
            chunk = data.recv(4096)
            if not chunk:
                break
            received += chunk
        data.close()
        self.assertEqual(received, b"hello world\n")
        self.assertEqual(c.line(), "226 File sent ok")

    def test_two_port_passive_range(self):
        base = free_port_pair()
        server = self.start("--pasv-start", str(base), "--pasv-size", "2")
        first, second, third = self.raw(server), self.raw(server), self.raw(server)
        for c in (first, second, third):
            c.login()

        def pasv_port(reply):
            self.assertTrue(reply.startswith("227 Entering Passive Mode (127,0,0,1,"), reply)
            n = reply[reply.index("(") + 1:reply.index(")")].split(",")
            return int(n[4]) * 256 + int(n[5])

        p1 = pasv_port(first.cmd("PASV"))
        # PASV again gives the held port back before taking the next one.
        self.assertEqual(pasv_port(first.cmd("PASV")), p1)
        p2 = pasv_port(second.cmd("PASV"))
        self.assertEqual({p1, p2}, {base, base + 1})
        self.assertEqual(third.cmd("PASV"), "500 PASV exception: 'No available PASV Ports'.")
        # A transfer ends passive mode and gives its port back.
        data = socket.create_connection(("127.0.0.1", p1), timeout=TIMEOUT)
        self.assertTrue(first.cmd("NLST").startswith("150"))
        while data.recv(4096):
            pass
        data.close()
        self.assertEqual(first.line(), "226 File sent ok")
        self.assertEqual(pasv_port(third.cmd("PASV")), p1)
        # A closed session gives its port back: the session ends on its own
        # loop a moment after the client has seen the close.
        second.cmd("QUIT")
        self.assertTrue(second.closed())
        deadline = time.monotonic() + 10
        reply = first.cmd("PASV")
        while reply.startswith("500 ") and time.monotonic() < deadline:
            time.sleep(0.05)
            reply = first.cmd("PASV")
        self.assertEqual(pasv_port(reply), p2)

    # ---- limits and login -------------------------------------------------------------

    def test_second_client_over_maximum_gets_421(self):
        server = self.start("--max-clients", "1")
        first = self.ftp(server)
        second = self.raw(server)
        self.assertEqual(second.line(), "421 Too many users connected.")
        self.assertTrue(second.closed())
        self.assertEqual(first.sendcmd("NOOP"), "200 Ok. Parameter was ''.")

    def test_wrong_password_with_anti_hammering_is_answered_late(self):
        server = self.start("--anti-hammering")
        c = self.raw(server)
        self.assertTrue(c.line().startswith("220"))
        self.assertTrue(c.cmd("USER " + USER).startswith("331"))
        started = time.monotonic()
        c.send("PASS wrong")
        self.assertEqual(c.line(), "530-Anti-hammering pause...")
        c.send("NOOP waiting")  # read only after the pause
        self.assertEqual(c.line(), "530 Login incorrect.")
        self.assertGreaterEqual(time.monotonic() - started, 1.5)
        self.assertEqual(c.line(), "200 Ok. Parameter was 'waiting'.")
        self.assertEqual(c.cmd("PASS " + PASSWORD), "503 Login with USER first.")
        c.cmd("USER " + USER)
        self.assertTrue(c.cmd("PASS " + PASSWORD).startswith("230"))

    def test_wrong_password_without_anti_hammering(self):
        server = self.start()
        c = self.raw(server)
        self.assertTrue(c.line().startswith("220"))
        c.cmd("USER " + USER)
        self.assertEqual(c.cmd("PASS wrong"), "530 Login incorrect.")

    # ---- TLS ----------------------------------------------------------------------------

    def tls_server(self, *extra):
        return self.start("--cert", self.cert, "--key", self.key, *extra)

    def test_openssl_starttls(self):
        server = self.tls_server()
        result = subprocess.run(
            ["openssl", "s_client", "-connect", "127.0.0.1:%d" % server.port, "-starttls", "ftp"],
            input=b"", stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
        out = result.stdout.decode("latin-1")
        self.assertTrue("TLSv1.3" in out or "TLSv1.2" in out, out)
        self.assertIn("BEGIN CERTIFICATE", out)

    def test_ftp_tls_prot_p_list_transfer_and_ccc(self):
        server = self.tls_server()
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        f = ftplib.FTP_TLS(context=context)
        self.clients.append(f)
        f.connect("127.0.0.1", server.port, timeout=TIMEOUT)
        self.assertEqual(f.auth(), "234 Using authentication type TLS")
        f.login(USER, PASSWORD)
        self.assertEqual(f.sendcmd("PBSZ 1024"), "200 PBSZ set to 0")
        self.assertEqual(f.sendcmd("PROT P"), "200 Protection level set to P")
        f._prot_p = True
        lines = []
        self.assertEqual(f.retrlines("LIST", lines.append), "226 File sent ok")
        self.assertTrue(any(l.endswith(" hello.txt") for l in lines), lines)
        self.assertEqual(f.storbinary("STOR secret.bin", io.BytesIO(b"z" * 70000)), "226 File received ok")
        got = io.BytesIO()
        f.retrbinary("RETR secret.bin", got.write)
        self.assertEqual(got.getvalue(), b"z" * 70000)
        with self.assertRaisesRegex(ftplib.error_perm, "^504 Protection level 'X' not recognized$"):
            f.sendcmd("PROT X")
        self.assertEqual(f.ccc(), "200 CCC OK Continue using plaintext commands")
        # The next command travels in plain text.
        f.sock.sendall(b"NOOP plain\r\n")
        self.assertEqual(f.sock.recv(100), b"200 Ok. Parameter was 'plain'.\r\n")

    def test_tls_commands_need_tls(self):
        server = self.tls_server()
        c = self.raw(server)
        c.login()
        self.assertEqual(c.cmd("PROT P"), "533 PROT requires a secure connection")
        self.assertEqual(c.cmd("PBSZ 0"), "533 PBSZ requires a secure connection")
        self.assertEqual(c.cmd("CCC"), "533 CCC requires a secure connection")
        self.assertEqual(c.cmd("AUTH TLS"), "503 Already logged in.")

    def test_auth_types(self):
        server = self.tls_server()
        c = self.raw(server)
        self.assertTrue(c.line().startswith("220"))
        self.assertEqual(c.cmd("AUTH tls"), "504 Auth type 'tls' not supported")
        self.assertEqual(c.cmd("AUTH SSL"), "234 Using authentication type SSL")
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        tls = context.wrap_socket(c.sock)
        c.sock = tls
        self.assertEqual(c.cmd("USER " + USER), "331 Password required for %s." % USER)
        self.assertTrue(c.cmd("PASS " + PASSWORD).startswith("230"))
        self.assertEqual(c.cmd("PWD"), '257 "/" is current directory.')

    def test_curl_ssl_reqd_download(self):
        server = self.tls_server()
        result = subprocess.run(
            ["curl", "-s", "-S", "--ssl-reqd", "-k", "--max-time", "20",
             "ftp://%s:%s@127.0.0.1:%d/hello.txt" % (USER, PASSWORD, server.port)],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, b"hello world\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)
