"""Uploads and POST bodies through the real engine: curl's multipart form
stores a byte-identical file and the listing says so, a folder without the
upload right or a user over the quota is refused, an upload that is cut off
leaves the file it would have replaced as it was, nothing uploaded becomes a
script, a script's body is bounded by the domain's limit, and a refused
upload leaves the connection usable."""

import os
import socket
import subprocess
import unittest

from ftp_engine import TIMEOUT, read_to_close
from web_engine import exchange, wait_for
from web_files_site import FilesSite

ENGINE = os.environ.get("TELLAR_ENGINE", "build/TellarEngine")
QUOTA = 3 * 1024 * 1024


def curl(*args):
    done = subprocess.run(["curl", "-s", "-S", "--max-time", str(TIMEOUT)] + list(args),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT + 5)
    return done.returncode, done.stdout, done.stderr


class Uploads(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # "up/": upload, but no right to replace a file.
        cls.site = FilesSite(ENGINE, quota=QUOTA, look={"Max POST Size": "1"}, folders={"up": "u-dm-il-"})
        script = cls.site.root + "cgi-bin/echo.sh"
        with open(script, "w") as f:
            f.write("#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\necho \"got $(wc -c)\"\n")
        os.chmod(script, 0o755)

    @classmethod
    def tearDownClass(cls):
        cls.site.cleanup()

    def upload(self, folder, path, name=None, extra=()):
        field = "upfile=@" + path + (";filename=" + name if name else "")
        return curl("-F", field, *extra, self.site.url(folder))

    def test_curl_upload_is_stored_byte_for_byte(self):
        big = self.site.web.home + "big.bin"
        data = os.urandom(1024 * 1024 + 17)
        with open(big, "wb") as f:
            f.write(data)
        # The folder's listing is cached first; the upload drops it.
        self.assertNotIn(b"big.bin", curl(self.site.url("/"))[1])
        self.assertNotIn(b"big.bin", curl(self.site.url("/"))[1])
        code, page, trace = self.upload("/", big, extra=["-v"])
        self.assertIn(b">big.bin</FONT>", curl(self.site.url("/"))[1])
        self.assertEqual(code, 0)
        self.assertIn(b"File Uploaded: big.bin", page)
        # curl waits for the interim answer before it sends a large body.
        self.assertIn(b"< HTTP/1.1 100 Continue", trace)
        with open(self.site.root + "big.bin", "rb") as f:
            self.assertTrue(f.read() == data)
        # A form with other fields and a client path as the name.
        code, page, _ = curl("-F", "note=hello", "-F", "upfile=@" + big + ";filename=C:\\dir\\second.bin",
                          "-F", "after=1", self.site.url("/"))
        self.assertIn(b"File Uploaded: second.bin", page)
        with open(self.site.root + "second.bin", "rb") as f:
            self.assertTrue(f.read() == data)
        # Nothing but the files: no temporary file is left behind.
        self.assertEqual(sorted(n for n in os.listdir(self.site.root) if n.startswith(".")), [])
        os.remove(self.site.root + "big.bin")
        os.remove(self.site.root + "second.bin")

    def test_folder_without_upload_right_refuses(self):
        small = self.site.web.home + "small.txt"
        with open(small, "wb") as f:
            f.write(b"small\n")
        code, page, _ = self.upload("/ro/", small)
        self.assertIn(b"You do not have permission to upload a file to this folder.", page)
        self.assertFalse(os.path.exists(self.site.root + "ro/small.txt"))

    def test_upload_over_the_quota_is_refused(self):
        huge = self.site.web.home + "huge.bin"
        with open(huge, "wb") as f:
            f.write(b"\0" * (QUOTA + 1))
        code, page, _ = self.upload("/", huge)
        self.assertIn(b"You do not have enough quota remaining to upload a file to this folder.", page)
        self.assertFalse(os.path.exists(self.site.root + "huge.bin"))

    def test_cut_off_overwrite_keeps_the_old_file(self):
        with open(self.site.root + "keep.txt", "wb") as f:
            f.write(b"the old content\n")
        boundary = b"xyzBOUNDARYzyx"
        head = (b"--" + boundary + b"\r\nContent-Disposition: form-data; name=\"upfile\"; filename=\"keep.txt\"\r\n"
                b"Content-Type: application/octet-stream\r\n\r\n")
        length = len(head) + 100000
        request = (b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                   b"\r\nContent-Length: " + str(length).encode() + b"\r\n\r\n" + head + b"N" * 50000)
        with socket.create_connection(("127.0.0.1", self.site.port), timeout=TIMEOUT) as s:
            s.sendall(request)
        # The engine notices the end, drops what it had and keeps the file.
        self.assertTrue(wait_for(lambda: not [n for n in os.listdir(self.site.root) if n.startswith(".upload")]))
        with open(self.site.root + "keep.txt", "rb") as f:
            self.assertEqual(f.read(), b"the old content\n")
        # A complete upload does replace it.
        new = self.site.web.home + "keep.txt"
        with open(new, "wb") as f:
            f.write(b"new\n")
        code, page, _ = self.upload("/", new)
        self.assertIn(b"File Uploaded: keep.txt", page)
        with open(self.site.root + "keep.txt", "rb") as f:
            self.assertEqual(f.read(), b"new\n")

    def test_upload_never_replaces_a_file_that_appeared_without_the_right(self):
        folder = self.site.root + "up/"
        boundary = b"qqBOUNDARYqq"
        head = (b"--" + boundary + b"\r\nContent-Disposition: form-data; name=\"upfile\"; filename=\"late.txt\"\r\n"
                b"Content-Type: application/octet-stream\r\n\r\n")
        tail = b"\r\n--" + boundary + b"--\r\n"
        data = b"U" * 20000
        request = (b"POST /up/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                   b"Content-Type: multipart/form-data; boundary=" + boundary +
                   b"\r\nContent-Length: " + str(len(head) + len(data) + len(tail)).encode() + b"\r\n\r\n")
        with socket.create_connection(("127.0.0.1", self.site.port), timeout=TIMEOUT) as s:
            s.sendall(request + head + data[:10000])
            # The file part has started (its right checked: no file there)...
            self.assertTrue(wait_for(lambda: [n for n in os.listdir(folder) if n.startswith(".upload")]))
            # ...when another client stores a file of that name.
            with open(folder + "late.txt", "wb") as f:
                f.write(b"theirs\n")
            s.sendall(data[10000:] + tail)
            answer = read_to_close(s)
        self.assertIn(b"File Upload Error: No overwrite permission.", answer)
        with open(folder + "late.txt", "rb") as f:
            self.assertEqual(f.read(), b"theirs\n")
        self.assertEqual(sorted(os.listdir(folder)), ["late.txt"])
        # With the file there from the start, the refusal comes at once.
        small = self.site.web.home + "late.txt"
        with open(small, "wb") as f:
            f.write(b"mine\n")
        code, page, _ = self.upload("/up/", small)
        self.assertIn(b"File Upload Error: No overwrite permission.", page)
        os.remove(folder + "late.txt")
        code, page, _ = self.upload("/up/", small)
        self.assertIn(b"File Uploaded: late.txt", page)
        with open(folder + "late.txt", "rb") as f:
            self.assertEqual(f.read(), b"mine\n")
        os.remove(folder + "late.txt")

    def test_nothing_uploaded_or_renamed_becomes_a_script(self):
        small = self.site.web.home + "run.txt"
        with open(small, "wb") as f:
            f.write(b"#!/bin/sh\necho owned\n")
        for folder, name in (("/", "evil.php"), ("/cgi-bin/", "run.txt"), ("/cgi-bin/", "run.sh")):
            code, page, _ = self.upload(folder, small, name=name)
            self.assertIn(b"File Upload Error: Invalid file name.", page, (folder, name))
        self.assertFalse(os.path.exists(self.site.root + "evil.php"))
        self.assertEqual(sorted(os.listdir(self.site.root + "cgi-bin")), ["echo.sh"])

    def test_script_bodies_up_to_the_domain_limit(self):
        big = self.site.web.home + "post.bin"
        with open(big, "wb") as f:
            f.write(b"p" * (1024 * 1024))
        code, page, _ = curl("--data-binary", "@" + big, self.site.url("/cgi-bin/echo.sh"))
        self.assertEqual(code, 0)
        self.assertIn(b"got 1048576", page)
        with open(big, "ab") as f:
            f.write(b"p")
        code, page, trace = curl("-v", "--data-binary", "@" + big, self.site.url("/cgi-bin/echo.sh"))
        self.assertIn(b"< HTTP/1.1 413 Payload Too Large", trace)
        self.assertIn(b"Connection: close", trace)

    def test_refused_upload_keeps_the_connection(self):
        body = (b"--b\r\nContent-Disposition: form-data; name=\"upfile\"; filename=\"x.txt\"\r\n\r\nxxx\r\n--b--\r\n")
        request = (b"POST /ro/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                   b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body +
                   b"GET /ro/missing.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        answer = exchange(self.site.port, request)
        self.assertTrue(answer.startswith(b"HTTP/1.1 200"), answer[:100])
        self.assertIn(b"Cache-Control: no-store", answer)
        self.assertIn(b"You do not have permission to upload", answer)
        self.assertIn(b"HTTP/1.1 404", answer)
        # Names that would leave the folder or are no file name at all.
        for name in (b"", b"..", b"a\x01b"):
            body = (b"--b\r\nContent-Disposition: form-data; name=\"upfile\"; filename=\"" + name +
                    b"\"\r\n\r\nxxx\r\n--b--\r\n")
            request = (b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                       b"Content-Type: multipart/form-data; boundary=b\r\n"
                       b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
            with socket.create_connection(("127.0.0.1", self.site.port), timeout=TIMEOUT) as s:
                s.sendall(request)
                answer = b""
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    answer += chunk
            self.assertIn(b"File Upload Error: Invalid file name.", answer, name)


if __name__ == "__main__":
    unittest.main(verbosity=2)
