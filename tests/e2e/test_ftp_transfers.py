"""FTP downloads and uploads through the real engine: curl and ftplib move
byte-identical files both ways, resumes and appends start where the replies
say, SIZE reports files beyond 4 GiB, MODE Z streams inflate to exactly the
file (also when paced and through lftp), the LAN rule refuses MODE Z, an
upload that runs out of quota is cut with 426, a paced download arrives
whole, the second download of a file comes from the cache, and PROT P
transfers work."""

import ftplib
import os
import shutil
import socket
import subprocess
import tempfile
import unittest
import zlib

from ftp_engine import EngineHome, make_certificate, read_to_close, run_lftp, unverified_tls_context

ENGINE = os.environ.get("TELLAR_ENGINE", "")
TIMEOUT = 30


def pattern(size, seed=0):
    """Bytes that compress somewhat but never repeat in a short period."""
    out = bytearray()
    n = seed
    while len(out) < size:
        n = (n * 1103515245 + 12345) & 0x7FFFFFFF
        out += ("line %d of the test data %08x\n" % (len(out), n)).encode()
    return bytes(out[:size])


def read_all(conn):
    conn.settimeout(TIMEOUT)
    return read_to_close(conn)


class FtpTransfers(unittest.TestCase):
    def setUp(self):
        self.assertTrue(ENGINE and os.path.exists(ENGINE), "TELLAR_ENGINE must name the engine")
        self.tmp = tempfile.TemporaryDirectory(prefix="tellar-ftp-xfer-")
        self.home = self.tmp.name + "/"
        self.bob = self.home + "bob/"
        os.makedirs(self.bob)
        self.server = None

    def tearDown(self):
        self.stop()
        self.tmp.cleanup()

    # ---- engine ----------------------------------------------------------

    def start(self, server_data=(), bob_keys=(), encryption=None):
        self.server = EngineHome(ENGINE, {
            "bob": {"password": "pw", "home": self.bob, "folders": [("gplcmdri", self.bob)],
                    "keys": list(bob_keys)},
        }, server_data=[("LogMode", "1"), ("ScreenLoggingEnabled", "1")] + list(server_data),
            home=self.home, sections=[("EncryptionSettings", encryption)] if encryption else ())
        self.ftp_port = self.server.ftp_port
        try:
            self.server.start()
        except RuntimeError as e:
            self.fail(str(e))

    def stop(self):
        if self.server:
            self.server.stop()

    def login(self):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.ftp_port, timeout=TIMEOUT)
        ftp.login("bob", "pw")
        ftp.voidcmd("TYPE I")
        return ftp

    def url(self, name):
        return "ftp://bob:pw@127.0.0.1:%d/%s" % (self.ftp_port, name)

    def curl(self, *args):
        run = subprocess.run(["curl", "-sS", "--max-time", str(TIMEOUT)] + list(args),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT + 5)
        self.assertEqual(run.returncode, 0, run.stderr)
        return run

    def put(self, name, data):
        with open(self.bob + name, "wb") as f:
            f.write(data)

    def disk(self, name):
        with open(self.bob + name, "rb") as f:
            return f.read()

    def raw_download(self, ftp, command):
        """The bytes of one download or listing as they arrive; the transfer ends with 226."""
        conn = ftp.transfercmd(command)
        raw = read_all(conn)
        conn.close()
        self.assertTrue(ftp.voidresp().startswith("226"))
        return raw

    def cut_upload(self, ftp, command, chunks):
        """Sends the chunks as an upload the server cuts off; answers the 4xx reply."""
        conn = ftp.transfercmd(command)
        try:
            for chunk in chunks:
                conn.sendall(chunk)
        except OSError:
            pass
        conn.close()
        with self.assertRaises(ftplib.error_temp) as cut:
            ftp.voidresp()
        return str(cut.exception)

    def modez_download(self, ftp, name):
        raw = self.raw_download(ftp, "RETR " + name)
        inflater = zlib.decompressobj()
        data = inflater.decompress(raw) + inflater.flush()
        self.assertTrue(inflater.eof, "the compressed stream is finished")
        self.assertEqual(inflater.unused_data, b"")
        return data

    # ---- tests -----------------------------------------------------------

    def test_curl_downloads_uploads_and_resumes(self):
        if not shutil.which("curl"):
            self.skipTest("curl is not installed")
        original = os.urandom(3 * 1024 * 1024 + 123)
        self.put("data.bin", original)
        self.start()
        out = self.home + "got.bin"
        self.curl("-o", out, self.url("data.bin"))
        with open(out, "rb") as f:
            self.assertEqual(f.read(), original)
        # A second download (served from the cache's complete entry) is the same.
        self.curl("-o", out, self.url("data.bin"))
        with open(out, "rb") as f:
            self.assertEqual(f.read(), original)
        # Upload, then resume a partial download with REST.
        self.curl("-T", out, self.url("up.bin"))
        self.assertEqual(self.disk("up.bin"), original)
        with open(out, "wb") as f:
            f.write(original[:1000001])
        self.curl("-C", "-", "-o", out, self.url("data.bin"))
        with open(out, "rb") as f:
            self.assertEqual(f.read(), original)
        # An empty upload makes an empty file.
        empty = self.home + "empty"
        open(empty, "wb").close()
        self.curl("-T", empty, self.url("empty.bin"))
        self.assertEqual(self.disk("empty.bin"), b"")

    def test_uncached_downloads_go_out_whole_and_resume_anywhere(self):
        # Without the cache a plain download is sent by the system from the
        # file, run after run: a file of several runs, whole and from an odd
        # offset, and several sessions at once, arrive byte for byte.
        original = os.urandom(40 * 1024 * 1024 + 7)
        self.put("big.bin", original)
        self.start(server_data=[("FileCacheEnabled", "0")])
        ftp = self.login()
        self.assertEqual(self.raw_download(ftp, "RETR big.bin"), original)
        ftp.sendcmd("REST 17000001")
        self.assertEqual(self.raw_download(ftp, "RETR big.bin"), original[17000001:])
        ftp.sendcmd("REST %d" % len(original))
        self.assertEqual(self.raw_download(ftp, "RETR big.bin"), b"")
        ftp.quit()
        sessions = [self.login() for _ in range(4)]
        conns = [s.transfercmd("RETR big.bin") for s in sessions]
        for conn, session in zip(conns, sessions):
            self.assertEqual(read_all(conn), original)
            conn.close()
            self.assertTrue(session.voidresp().startswith("226"))
            session.quit()

    def test_rest_appe_size_and_their_replies(self):
        original = pattern(200000)
        self.put("a.txt", original)
        with open(self.bob + "huge.bin", "wb") as f:
            f.truncate(5 * 1024 * 1024 * 1024)
        self.start()
        ftp = self.login()
        self.assertEqual(ftp.sendcmd("SIZE huge.bin"), "213 5368709120")
        self.assertEqual(ftp.sendcmd("SIZE a.txt"), "213 200000")
        with self.assertRaises(ftplib.error_perm) as missing:
            ftp.sendcmd("SIZE nothing.txt")
        self.assertEqual(str(missing.exception), "550 Command failed: File not found..")
        # retrbinary with a restart offset gets the rest exactly, from disk
        # and again from the cache.
        for _ in range(2):
            parts = []
            self.assertTrue(ftp.retrbinary("RETR a.txt", parts.append, rest=12345).startswith("226"))
            self.assertEqual(b"".join(parts), original[12345:])
        # REST replies.
        self.assertEqual(ftp.sendcmd("REST 1000"), "350 REST supported. Ready to resume at byte offset 1000.")
        with self.assertRaises(ftplib.error_perm) as negative:
            ftp.sendcmd("REST -1")
        self.assertEqual(str(negative.exception), "501 Required byte offset parameter bad or missing.")
        with self.assertRaises(ftplib.error_perm) as word:
            ftp.sendcmd("REST abc")
        self.assertTrue(str(word.exception).startswith("501 Syntax error in parameter: "))
        # After REST -1 the offset is 0 again: a whole download.
        parts = []
        ftp.retrbinary("RETR a.txt", parts.append)
        self.assertEqual(b"".join(parts), original)
        # APPE names the offset it appends at and writes there.
        ftp.makepasv()
        host, port = ftp.makepasv()
        conn = socket.create_connection((host, port), timeout=TIMEOUT)
        reply = ftp.sendcmd("APPE a.txt")
        self.assertEqual(reply, '150 APPE supported.  Ready to append file "a.txt" at offset 200000.')
        conn.sendall(b"tail of the file")
        conn.close()
        self.assertTrue(ftp.voidresp().startswith("226"))
        self.assertEqual(self.disk("a.txt"), original + b"tail of the file")
        # STOR after REST writes into the existing file at the offset.
        ftp.sendcmd("REST 5")
        ftp.storbinary("STOR a.txt", __import__("io").BytesIO(b"XYZ"))
        expected = original[:5] + b"XYZ" + original[8:] + b"tail of the file"
        self.assertEqual(self.disk("a.txt"), expected)
        # Missing file.
        with self.assertRaises(ftplib.error_perm) as gone:
            ftp.retrbinary("RETR none.txt", lambda b: None)
        self.assertEqual(str(gone.exception), '550 File "none.txt" not found.')
        ftp.quit()

    def test_second_download_comes_from_the_cache(self):
        original = pattern(300000, seed=7)
        self.put("c.txt", original)
        self.start()
        ftp = self.login()
        parts = []
        ftp.retrbinary("RETR c.txt", parts.append)
        self.assertEqual(b"".join(parts), original)
        # The disk changes behind the cache's back (same size and time):
        # the next download still sends the cached bytes.
        stat = os.stat(self.bob + "c.txt")
        changed = bytes(255 - b for b in original)
        self.put("c.txt", changed)
        os.utime(self.bob + "c.txt", ns=(stat.st_atime_ns, stat.st_mtime_ns))
        parts = []
        ftp.retrbinary("RETR c.txt", parts.append)
        self.assertEqual(b"".join(parts), original)
        ftp.quit()

    def test_mode_z_both_ways_and_the_lan_rule(self):
        original = pattern(700000, seed=3) + os.urandom(50000)
        self.put("z.txt", original)
        self.put("exact.txt", pattern(8192 * 4, seed=5))
        self.start([("ModeZDisabledForLAN", "0")])
        ftp = self.login()
        self.assertEqual(ftp.sendcmd("MODE Z"), "200 MODE Ok")
        self.assertEqual(self.modez_download(ftp, "z.txt"), original)
        # Listings travel compressed too.
        raw = self.raw_download(ftp, "NLST")
        names = zlib.decompress(raw).decode().split("\r\n")
        self.assertIn("z.txt", names)
        self.assertIn("exact.txt", names)
        # A file of whole blocks still ends with a finished stream.
        self.assertEqual(self.modez_download(ftp, "exact.txt"), pattern(8192 * 4, seed=5))
        # Upload: the server inflates into the file.
        conn = ftp.transfercmd("STOR zup.bin")
        deflater = zlib.compressobj(6)
        packed = deflater.compress(original) + deflater.flush()
        for i in range(0, len(packed), 7000):
            conn.sendall(packed[i:i + 7000])
        conn.close()
        self.assertTrue(ftp.voidresp().startswith("226"))
        self.assertEqual(self.disk("zup.bin"), original)
        # Corrupt compressed data aborts the upload.
        corrupt = self.cut_upload(ftp, "STOR bad.bin", [b"this is not a zlib stream at all" * 100])
        self.assertTrue(corrupt.startswith("426 Connection closed; "), corrupt)
        self.assertEqual(ftp.sendcmd("MODE S"), "200 MODE Ok")
        parts = []
        ftp.retrbinary("RETR z.txt", parts.append)
        self.assertEqual(b"".join(parts), original)
        ftp.quit()

        if shutil.which("lftp"):
            run = run_lftp(self.ftp_port, "bob,pw",
                           "set ftp:use-mode-z true; get z.txt -o %s" % (self.home + "lftp.txt"),
                           net_timeout=10, timeout=TIMEOUT)
            self.assertEqual(run.returncode, 0, run.stderr)
            with open(self.home + "lftp.txt", "rb") as f:
                self.assertEqual(f.read(), original)

    def test_mode_z_refused_to_lan_clients_by_default(self):
        self.start()
        ftp = self.login()
        with self.assertRaises(ftplib.error_perm) as refused:
            ftp.sendcmd("MODE Z")
        self.assertEqual(str(refused.exception),
                         "502 MODE Z is not supported for LAN users by server configuration.")
        with self.assertRaises(ftplib.error_perm) as other:
            ftp.sendcmd("MODE B")
        self.assertEqual(str(other.exception), "502 MODE other than S and Z not supported")
        self.assertEqual(ftp.sendcmd("MODE S"), "200 MODE Ok")
        ftp.quit()

    def test_paced_downloads_arrive_whole(self):
        original = pattern(400000, seed=11)
        self.put("slow.txt", original)
        self.start([("ModeZDisabledForLAN", "0")], bob_keys=[("Max Download Rate", "262144"),
                                                             ("Max Upload Rate", "262144")])
        ftp = self.login()
        parts = []
        self.assertTrue(ftp.retrbinary("RETR slow.txt", parts.append).startswith("226"))
        self.assertEqual(b"".join(parts), original)
        ftp.storbinary("STOR slowup.txt", __import__("io").BytesIO(original))
        self.assertEqual(self.disk("slowup.txt"), original)
        # Commands sent while paced transfers run do not disturb them.
        conn = ftp.transfercmd("STOR slowup2.txt")
        conn.sendall(original[:100000])
        self.assertTrue(ftp.sendcmd("NOOP").startswith("200"))
        conn.sendall(original[100000:])
        conn.close()
        self.assertTrue(ftp.voidresp().startswith("226"))
        self.assertEqual(self.disk("slowup2.txt"), original)
        conn = ftp.transfercmd("RETR slow.txt")
        conn.settimeout(TIMEOUT)
        first = conn.recv(50000)
        self.assertTrue(ftp.sendcmd("NOOP").startswith("200"))
        rest = read_all(conn)
        conn.close()
        self.assertTrue(ftp.voidresp().startswith("226"))
        self.assertEqual(first + rest, original)
        ftp.sendcmd("MODE Z")
        self.assertEqual(self.modez_download(ftp, "slow.txt"), original)
        ftp.quit()

    def test_upload_cut_by_the_quota(self):
        self.start([("ModeZDisabledForLAN", "0")], bob_keys=[("Maximum Quota", "100000")])
        ftp = self.login()
        # In MODE Z the quota counts what is written, not what arrives: a
        # few hundred compressed bytes that inflate to 1 MB are cut off.
        ftp.sendcmd("MODE Z")
        packed = zlib.compress(b"\0" * 1000000, 9)
        self.assertLess(len(packed), 5000)
        self.assertEqual(self.cut_upload(ftp, "STOR zeros.bin", [packed]), "426 Connection closed; Quota exceeded.")
        self.assertLessEqual(os.path.getsize(self.bob + "zeros.bin"), 100000)
        ftp.sendcmd("MODE S")
        self.assertEqual(self.cut_upload(ftp, "STOR big.bin", [b"q" * 8192] * 100),
                         "426 Connection closed; Quota exceeded.")
        self.assertLessEqual(os.path.getsize(self.bob + "big.bin") + os.path.getsize(self.bob + "zeros.bin"),
                             100000)
        ftp.quit()

    def test_full_quota_refuses_stor(self):
        self.start(bob_keys=[("Maximum Quota", "3145728"), ("Usage Quota", "3670016")])
        ftp = self.login()
        with self.assertRaises(ftplib.error_perm) as refused:
            ftp.storbinary("STOR x.bin", __import__("io").BytesIO(b"x"))
        self.assertEqual(str(refused.exception), "520 Quota exceeded. Total usage 3 MB.")
        ftp.quit()

    def test_w3c_lines_of_transfers(self):
        self.put("w.txt", b"w" * 1234)
        fields = [("LogField %d" % n, "1" if n in (9, 10, 12, 14, 15) else "0") for n in range(22)]
        self.start([("LogMode", "2"), ("FileLoggingEnabled", "1"),
                    ("LogFilePathELFF", self.home + "logs/w3c.log")] + fields)
        ftp = self.login()
        ftp.retrbinary("RETR w.txt", lambda b: None)
        ftp.storbinary("STOR up.txt", __import__("io").BytesIO(b"u" * 777))
        ftp.quit()
        self.stop()
        text = ""
        for root, _, files in os.walk(self.home + "logs"):
            for name in files:
                with open(os.path.join(root, name), "r", encoding="latin-1") as f:
                    text += f.read()
        lines = [line.split() for line in text.splitlines() if line and not line.startswith("#")]
        # stem, status, sc-bytes, cs-bytes (the method field is "-")
        self.assertIn(["-", "RETR", "200", "1234", "0"], lines)
        self.assertIn(["-", "STOR", "200", "0", "777"], lines)

    def test_ratio_credit_is_earned_by_uploads_and_spent_by_downloads(self):
        self.put("r.txt", b"r" * 100)
        self.start(bob_keys=[("UD Ratio", "1")])
        ftp = self.login()
        with self.assertRaises(ftplib.error_perm) as refused:
            ftp.retrbinary("RETR r.txt", lambda b: None)
        self.assertEqual(str(refused.exception), "598 No credit or permission.")
        ftp.storbinary("STOR gift.txt", __import__("io").BytesIO(b"g" * 150))
        parts = []
        ftp.retrbinary("RETR r.txt", parts.append)
        self.assertEqual(b"".join(parts), b"r" * 100)
        # 50 bytes of credit left: not enough for another 100.
        with self.assertRaises(ftplib.error_perm) as spent:
            ftp.retrbinary("RETR r.txt", lambda b: None)
        self.assertEqual(str(spent.exception), "598 No credit or permission.")
        ftp.quit()

    def test_prot_p_transfers(self):
        certificate = make_certificate(self.home)
        if certificate is None:
            self.skipTest("openssl is not installed")
        cert, key, made = certificate
        self.assertEqual(made.returncode, 0, made.stderr)
        original = os.urandom(600000)
        self.put("s.bin", original)
        self.start(encryption=[("SSLEnabled", "1"), ("CertFile", cert), ("PrivateKey", key)])
        ftp = ftplib.FTP_TLS(context=unverified_tls_context())
        ftp.connect("127.0.0.1", self.ftp_port, timeout=TIMEOUT)
        ftp.auth()
        ftp.login("bob", "pw")
        ftp.prot_p()
        parts = []
        ftp.retrbinary("RETR s.bin", parts.append)
        self.assertEqual(b"".join(parts), original)
        ftp.storbinary("STOR s2.bin", __import__("io").BytesIO(original))
        self.assertEqual(self.disk("s2.bin"), original)
        ftp.quit()
        if shutil.which("curl"):
            out = self.home + "tls.bin"
            self.curl("--ssl-reqd", "-k", "-o", out, self.url("s.bin"))
            with open(out, "rb") as f:
                self.assertEqual(f.read(), original)


if __name__ == "__main__":
    unittest.main()
