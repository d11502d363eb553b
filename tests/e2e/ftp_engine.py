"""A real TellarEngine serving FTP from a temporary program folder, for the
end-to-end tests and the benchmark: the settings file puts every listener on
127.0.0.1 with free ports, sends the WAN-address lookups to a closed loopback
port (so nothing leaves the machine), and defines named accounts with their
folder files."""

import configparser
import ctypes
import os
import random
import signal
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import time

TIMEOUT = 20
# How long a starting engine may take to open its ports on a busy machine.
START_TIMEOUT = 90


# Ports handed to the listeners of a test come from below the range the
# system takes outgoing connections' ports from, so that no client connection
# of a busy machine holds one before the listener binds it, and each is
# claimed by a file for a while, so that no other test on this machine (other
# test programs run at the same time) picks it meanwhile.
PORT_CLAIMS = os.path.join(tempfile.gettempdir(), "tellar-test-ports")
# A claim outlives the moment its listener binds (or, for a port that must stay
# closed, the test using it) and is short enough that many test runs at once
# do not use up the range.
PORT_CLAIM_SECONDS = 300
LOWEST_PORT = 20000


def _outgoing_range():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(n) for n in f.read().split())
            return low, high
    except (OSError, ValueError):
        return 32768, 60999


def _claim(port):
    path = os.path.join(PORT_CLAIMS, str(port))
    for _ in range(2):
        try:
            os.close(os.open(path, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o666))
            return True
        except FileExistsError:
            try:
                if time.time() - os.stat(path).st_mtime < PORT_CLAIM_SECONDS:
                    return False
                os.unlink(path)  # an old claim: its test is long over
            except FileNotFoundError:
                pass
    return False


def _release(port):
    """Gives back a claim this process made but does not use."""
    try:
        os.unlink(os.path.join(PORT_CLAIMS, str(port)))
    except FileNotFoundError:
        pass


def _bindable(port, host="127.0.0.1"):
    with socket.socket() as s:
        try:
            s.bind((host, port))
            return True
        except OSError:
            return False



def stop_process(proc, timeout=TIMEOUT, close_streams=False):
    """SIGTERM, then SIGKILL when it has not ended within the time-out.
    Answers the exit status (None when it had to be killed)."""
    status = None
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            status = proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(timeout)
    else:
        status = proc.returncode
    if close_streams:
        for stream in (proc.stdin, proc.stdout, proc.stderr):
            if stream:
                stream.close()
    return status


def free_port():
    """A TCP port on 127.0.0.1 that nothing uses and no other test will pick
    soon: for a listener the test starts next, or for a connection that must
    be refused because nothing listens there."""
    low, _ = _outgoing_range()
    if low - LOWEST_PORT >= 1000:
        os.makedirs(PORT_CLAIMS, exist_ok=True)
        pick = random.SystemRandom()
        for _ in range(2000):
            port = pick.randrange(LOWEST_PORT, low)
            if not _claim(port):
                continue
            if _bindable(port):
                return port
            _release(port)
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def free_port_pair():
    """Two neighbouring ports, free on every address and claimed like
    free_port's: answers the lower one."""
    low, _ = _outgoing_range()
    os.makedirs(PORT_CLAIMS, exist_ok=True)
    pick = random.SystemRandom()
    for _ in range(2000):
        base = pick.randrange(LOWEST_PORT, max(LOWEST_PORT + 2, low - 1))
        if not _claim(base):
            continue
        # A claim that is not used goes back at once, so that failed tries
        # never fill the claimed range.
        if _claim(base + 1):
            if _bindable(base, "0.0.0.0") and _bindable(base + 1, "0.0.0.0"):
                return base
            _release(base + 1)
        _release(base)
    # Every claimable pair is taken: a pair the system has free now.
    for _ in range(200):
        with socket.socket() as s:
            s.bind(("0.0.0.0", 0))
            base = s.getsockname()[1]
        if base < 65535 and _bindable(base, "0.0.0.0") and _bindable(base + 1, "0.0.0.0"):
            return base
    raise RuntimeError("no free port pair")


def scramble(text):
    return bytes(0xFF - b for b in text.encode("latin-1"))


def write_ini(path, sections):
    """sections: list of (name, [(key, value as bytes or text)])"""
    data = b""
    for name, items in sections:
        data += b"[" + name.encode() + b"]\r\n"
        for key, value in items:
            if isinstance(value, str):
                value = value.encode("latin-1")
            data += key.encode() + b"=" + value + b"\r\n"
    with open(path, "wb") as f:
        f.write(data)


def read_ini(path):
    parser = configparser.RawConfigParser(strict=False, interpolation=None)
    parser.optionxform = str
    with open(path, "r", encoding="latin-1", newline="") as f:
        parser.read_string(f.read())
    return parser


def merged(*lists):
    """(key, value) lists joined in order; a key given again replaces the
    earlier value in its place."""
    out = {}
    for items in lists:
        for key, value in items:
            out[key] = value
    return list(out.items())


def write_users(home, users):
    """usersgroups.ini and one folder file per account into home (ending in
    "/"). users: name -> dict(password, home, folders [(letters, path)],
    keys [(k, v)])"""
    index = [("UserCount", str(len(users)))]
    sections = []
    for i, (name, u) in enumerate(users.items()):
        index.append(("User%d" % i, name))
        items = [("Group", "All Others"), ("Password", scramble(u.get("password", ""))),
                 ("Home Directory", u["home"])]
        items += list(u.get("keys", []))
        sections.append((name, items))
        with open(home + "user - %s.fcf" % name, "w", newline="") as f:
            for letters, path in u["folders"]:
                f.write("%s%s*\r\n" % (letters, path))
    write_ini(home + "usersgroups.ini", [("Usernames", index)] + sections)


def make_certificate(folder):
    """A self-signed certificate for 127.0.0.1 and its key, made by openssl
    in folder (ending in "/"). Answers (certificate path, key path, the
    openssl run), or None when openssl is not installed."""
    if not shutil.which("openssl"):
        return None
    cert, key = folder + "ftp.pem", folder + "ftp.key"
    made = subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                           "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1"],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
    return cert, key, made


def run_lftp(port, login, commands, net_timeout=15, timeout=3 * TIMEOUT):
    """lftp as "user,password" on 127.0.0.1:port: one try, the commands
    (";" separated), and an exit status that fails with the first failing
    command. Answers the finished run with its output."""
    script = ("set net:max-retries 1; set net:timeout %d; set cmd:fail-exit yes; %s; bye"
              % (net_timeout, commands))
    return subprocess.run(["lftp", "-u", login, "-e", script, "ftp://127.0.0.1:%d" % port],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)


def read_to_close(sock):
    """Every byte the peer sends until it closes the connection."""
    chunks = []
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            break
        chunks.append(chunk)
    return b"".join(chunks)


def unverified_tls_context():
    """A client context that takes the test's self-signed certificate."""
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


def fd_count(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def thread_count(pid):
    return len(os.listdir("/proc/%d/task" % pid))


class Control:
    """A raw control connection reading whole (multi-line) replies."""

    def __init__(self, port, timeout=TIMEOUT):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.buf = b""

    def line(self):
        while b"\r\n" not in self.buf:
            data = self.sock.recv(65536)
            if not data:
                raise EOFError("closed; held %r" % self.buf[:200])
            self.buf += data
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line.decode("latin-1")

    def reply(self):
        first = self.line()
        lines = [first]
        if len(first) > 3 and first[3] == "-":
            while not (lines[-1][:3] == first[:3] and lines[-1][3:4] == " " and len(lines) > 1):
                lines.append(self.line())
        return "\n".join(lines)

    def send(self, data):
        self.sock.sendall(data if isinstance(data, bytes) else data.encode("latin-1") + b"\r\n")

    def cmd(self, text):
        self.send(text)
        return self.reply()

    def login_as(self, user, password):
        greeting = self.reply()
        assert greeting.startswith("220"), greeting
        reply = self.cmd("USER " + user)
        assert reply.startswith("331"), reply
        reply = self.cmd("PASS " + password)
        assert reply.startswith("230"), reply

    def closed_by_server(self):
        try:
            while self.sock.recv(65536):
                pass
            return True
        except (ConnectionResetError, socket.timeout):
            return False

    def close(self):
        self.sock.close()


def rss_bytes(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


class EngineHome:
    """One program folder and the engine running from it.

    users: name -> dict(password, home, folders [(letters, path)], keys [(k, v)]);
    None writes no accounts file. server_data replaces the defaults it names.
    bare: the settings name only the listeners and the closed WAN-address
    lookups, so the engine's own defaults hold for everything else (a first
    run unless server_data says otherwise). sections: more settings sections.
    """

    def __init__(self, engine, users, server_data=(), home=None, preexec_fn=None, bare=False,
                 sections=()):
        self.engine = engine
        self.tmp = None
        if home is None:
            self.tmp = tempfile.TemporaryDirectory(prefix="tellar-ftp-")
            home = self.tmp.name
        self.home = home.rstrip("/") + "/"
        self.admin_port = free_port()
        self.admin_secure_port = free_port()
        self.ftp_port = free_port()
        self.web_port = self.secure_web_port = None
        self.proc = None
        self.preexec_fn = preexec_fn
        closed = "http://127.0.0.1:%d/" % free_port()
        data = [
            ("Port", str(self.ftp_port)),
            ("UserSetServerIP", "127.0.0.1"),
            ("IPGetterDirectoryURL", closed),
            ("IPGetterFallbackURLList", closed),
            ("IPGetterURLList", closed),
        ]
        if not bare:
            data += [
                ("PASVIP", "127.0.0.1"),
                ("ServerFirstRun", "0"),
                ("StartServerOnNextRun", "1"),
                ("AntiHammeringEnabled", "0"),
                ("MaximumNumberOfConnections65", "4000"),
                ("MaxPendingLoginsPerIP", "4000"),
            ]
        settings = [
            ("AdminServer", [("IP", "127.0.0.1"), ("Port", str(self.admin_port)),
                             ("SecurePort", str(self.admin_secure_port))]),
            ("FTP Servers", [("Count", "1"), ("0", "Default")]),
        ]
        if not bare:
            settings.append(("HTTP Servers", [("Count", "0")]))
        else:
            # The default web server of a first run listens on loopback too.
            self.web_port, self.secure_web_port = free_port(), free_port()
            data += [
                ("UserSetHTTPServerIP", "127.0.0.1"),
                ("WebServerPort", str(self.web_port)),
                ("SecureWebServerPort", str(self.secure_web_port)),
            ]
        settings.append(("ServerData", merged(data, server_data)))
        write_ini(self.home + "PelliforServer.ini", settings + list(sections))
        if users is not None:
            write_users(self.home, users)

    def start(self):
        self.proc = subprocess.Popen([self.engine, "--home", self.home], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, preexec_fn=self.preexec_fn)
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("the engine ended: %r" % (self.proc.stderr.read(),))
            try:
                with socket.create_connection(("127.0.0.1", self.ftp_port), timeout=1) as s:
                    s.settimeout(TIMEOUT)
                    s.recv(512)  # the greeting; this session then ends
                    return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("the FTP port did not open")

    @property
    def pid(self):
        return self.proc.pid

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def stop(self):
        """SIGTERM; answers the exit status (None when it had to be killed)."""
        status = stop_process(self.proc) if self.proc else None
        if self.proc and self.proc.stderr:
            self.proc.stderr.close()
        self.proc = None
        return status

    def cleanup(self):
        self.stop()
        if self.tmp:
            self.tmp.cleanup()


_LIBC = ctypes.CDLL(None, use_errno=True)
_AT_FDCWD = -100
_RENAME_EXCHANGE = 2


def exchange_entries(a, b):
    """Swaps two names in one step (renameat2 RENAME_EXCHANGE)."""
    if _LIBC.renameat2(_AT_FDCWD, a.encode(), _AT_FDCWD, b.encode(), _RENAME_EXCHANGE) != 0:
        raise OSError(ctypes.get_errno(), "renameat2")


class LinkSwapper(threading.Thread):
    """Swaps a folder with a symbolic link (to a folder outside the served
    ones) over and over until stopped; stop() puts the folder back. The test
    counts what its requests reached (reached(True): the outside)."""

    def __init__(self, folder, link):
        super().__init__(daemon=True)
        self.folder, self.link = folder, link
        self.stopping = threading.Event()
        self.swaps = 0
        self.counts = {"inside": 0, "outside": 0}

    def reached(self, outside):
        self.counts["outside" if outside else "inside"] += 1

    def assert_never_led_out(self, test, outside, names):
        """The swaps happened, requests reached the inside but never the
        outside, and the outside folder holds exactly names still."""
        test.assertGreater(self.swaps, 20)
        test.assertEqual(self.counts["outside"], 0, self.counts)
        test.assertGreater(self.counts["inside"], 0, self.counts)
        test.assertEqual(sorted(os.listdir(outside)), sorted(names))

    def run(self):
        while not self.stopping.is_set():
            exchange_entries(self.folder, self.link)
            self.swaps += 1

    def stop(self):
        self.stopping.set()
        self.join(TIMEOUT)
        if self.swaps % 2:
            exchange_entries(self.folder, self.link)

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *failure):
        self.stop()
