"""The HTTP engine's test harness as a subprocess, and small raw-socket and
certificate helpers for the HTTP end-to-end tests."""

import os
import socket
import subprocess

from ftp_engine import stop_process

HARNESS = os.environ.get("TELLAR_HTTP_HARNESS", "")
USER = "test"
PASSWORD = "s3:cret"


def make_certificate(folder):
    cert = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "2",
         "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", cert],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    return cert, key


class Harness:
    """One running harness serving root."""

    def __init__(self, root, *extra, tls=None):
        command = [HARNESS, "--root", root, "--user", USER, "--pass", PASSWORD, *extra]
        if tls:
            command += ["--cert", tls[0], "--key", tls[1]]
        self.proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("PORT "):
            self.stop()
            raise RuntimeError("harness did not start: " + line + self.proc.stderr.read())
        self.port = int(line.split()[1])
        self.tls_port = None
        if tls:
            line = self.proc.stdout.readline()
            if not line.startswith("TLSPORT "):
                self.stop()
                raise RuntimeError("no TLS listener: " + line + self.proc.stderr.read())
            self.tls_port = int(line.split()[1])

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def stop(self):
        stop_process(self.proc, 10, close_streams=True)


class Raw:
    """A raw connection that reads whole answers (header block plus
    Content-Length bytes)."""

    def __init__(self, port, timeout=10):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.buffer = b""

    def send(self, data):
        self.sock.sendall(data if isinstance(data, bytes) else data.encode("latin-1"))

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            return False
        self.buffer += chunk
        return True

    def answer(self, head_only=False):
        while b"\r\n\r\n" not in self.buffer:
            if not self._fill():
                raise EOFError("connection closed inside a header block: %r" % self.buffer)
        end = self.buffer.index(b"\r\n\r\n") + 4
        head = self.buffer[:end].decode("latin-1")
        length = 0
        for line in head.split("\r\n"):
            if line.lower().startswith("content-length:") and not head_only:
                length = int(line.split(":", 1)[1])
        while len(self.buffer) < end + length:
            if not self._fill():
                break
        body = self.buffer[end:end + length]
        self.buffer = self.buffer[end + length:]
        return head, body

    def closed_by_server(self):
        try:
            return self.sock.recv(1) == b""
        except ConnectionResetError:
            return True

    def reaches_end(self):
        """Reads (and drops) whatever comes until the server closes; False
        when the time-out comes first."""
        try:
            while self.sock.recv(65536):
                pass
            return True
        except ConnectionResetError:
            return True
        except socket.timeout:
            return False

    def close(self):
        self.sock.close()
