"""A real TellarEngine serving HTTP from a temporary program folder: every
listener on 127.0.0.1 with free ports, the WAN-address lookups sent to a
closed loopback port, no FTP server, and the HTTP servers the test names."""

import os
import socket
import subprocess
import tempfile
import time
import weakref

from ftp_engine import TIMEOUT, free_port, read_to_close, rss_bytes, stop_process, write_ini


def _end_engine(proc):
    if proc.poll() is None:
        proc.kill()
        proc.wait(TIMEOUT)


def listening_ports():
    """The TCP ports in LISTEN state, as `ss -ltn` shows them."""
    out = subprocess.run(["ss", "-ltnH"], stdout=subprocess.PIPE, text=True, timeout=TIMEOUT).stdout
    ports = set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 4:
            ports.add(int(fields[3].rsplit(":", 1)[1]))
    return ports


def open_descriptors(pid):
    """The process's connections and files; its loops' own descriptors
    (epoll, event and timer descriptors) come and go with idle workers."""
    count = 0
    for name in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, name))
        except OSError:
            continue
        if not target.startswith("anon_inode:"):
            count += 1
    return count


def exchange(port, data, tls_context=None, timeout=TIMEOUT, half_close=False):
    """Sends the bytes to 127.0.0.1:port (through TLS with a context) and
    reads until the engine closes; with half_close the sending side of a
    plain connection is shut after the bytes, as some HTTP/1.0 clients do."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as raw:
        s = tls_context.wrap_socket(raw) if tls_context else raw
        try:
            s.sendall(data)
            if half_close and s is raw:
                s.shutdown(socket.SHUT_WR)
            return read_to_close(s)
        finally:
            if s is not raw:
                s.close()


# Under AddressSanitizer freed memory waits in its quarantine (256 MiB by
# default) before it is reused, so a bound on the engine's resident memory
# holds only with that much more.
SANITIZER_SLACK = (320 << 20) if "ASAN_OPTIONS" in os.environ else 0
# What an engine that holds back the requests of a client that never reads
# may grow by (its buffers are far smaller).
UNREAD_GROWTH_BOUND = (32 << 20) + SANITIZER_SLACK


def pipeline_unread(sock, request, pid, seconds=4, limit=(64 << 20) + SANITIZER_SLACK):
    """Sends the request over and over on sock (plain or TLS) for at most
    seconds without reading an answer, until the engine stops taking them
    for two seconds or has grown by limit; answers (bytes sent, growth of
    the engine's resident memory)."""
    base = rss_bytes(pid)
    chunk = request * max(1, 65536 // len(request))
    sent, grown = 0, 0
    sock.settimeout(2)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and grown < limit:
        try:
            sock.sendall(chunk)
        except (socket.timeout, TimeoutError):
            break
        sent += len(chunk)
        grown = rss_bytes(pid) - base
    grown = max(grown, rss_bytes(pid) - base)
    sock.settimeout(TIMEOUT)
    return sent, grown


def wait_for(done, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if done():
            return True
        time.sleep(0.05)
    return done()


class WebEngineHome:
    """servers: name -> dict(plain, tls, server_data [(k, v)], encryption [(k, v)],
    sections [(name, [(k, v)])]); the server "Default" keeps its settings in
    "PelliforServer.ini", every other in "HTTP - <name> - PLS.ini"."""

    def __init__(self, engine, servers, first_run=True):
        self.engine = engine
        self.tmp = tempfile.TemporaryDirectory(prefix="tellar-web-")
        self.home = self.tmp.name + "/"
        self.admin_port = free_port()
        self.proc = None
        self.stderr_path = self.home + "engine-stderr.txt"
        closed = "http://127.0.0.1:%d/" % free_port()
        container = [
            ("IPGetterDirectoryURL", closed),
            ("IPGetterFallbackURLList", closed),
            ("IPGetterURLList", closed),
            ("ServerFirstRun", "1" if first_run else "0"),
        ]
        main = [
            ("AdminServer", [("IP", "127.0.0.1"), ("Port", str(self.admin_port))]),
            ("FTP Servers", [("Count", "0")]),
            ("HTTP Servers", [("Count", str(len(servers)))] +
             [(str(i), name) for i, name in enumerate(servers)]),
        ]
        default_data = []
        extra_main = []
        for name, s in servers.items():
            data = [("UserSetHTTPServerIP", "127.0.0.1"), ("WebServerPort", str(s["plain"])),
                    ("SecureWebServerPort", str(s["tls"]))] + list(s.get("server_data", []))
            sections = [("EncryptionSettings", list(s.get("encryption", [])))] + list(s.get("sections", []))
            if name == "Default":
                default_data = data
                extra_main = sections
            else:
                write_ini(self.home + "HTTP - %s - PLS.ini" % name, [("ServerData", data)] + sections)
        write_ini(self.home + "PelliforServer.ini",
                  main + [("ServerData", container + default_data)] + extra_main)

    def start(self, ports):
        """Starts the engine and waits until every given port listens."""
        self.stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen([self.engine, "--home", self.home], stdout=subprocess.DEVNULL,
                                     stderr=self.stderr)
        # An engine no test stopped (a failed set-up, a home dropped unstopped)
        # ends with its home, at the latest when the test's process exits.
        weakref.finalize(self, _end_engine, self.proc)
        if not wait_for(lambda: self.proc.poll() is not None or set(ports) <= listening_ports()):
            raise RuntimeError("ports did not open: %r; engine said %r" % (ports, self.log()))
        if self.proc.poll() is not None:
            raise RuntimeError("the engine ended: %r" % self.log())

    def log(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("latin-1")

    def stop(self):
        status = stop_process(self.proc) if self.proc else None
        if self.proc:
            self.stderr.close()
        self.proc = None
        return status

    def cleanup(self):
        self.stop()
        self.tmp.cleanup()
