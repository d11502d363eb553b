"""The measuring side of bench/scale: a folder of many files listed with MLSD
and with LIST (and a NOOP of another session on the same loop meanwhile),
administration words per second on the administration port, and the memory
each idle connection holds (web, FTP control and administration connections,
with nginx and vsftpd beside). Run through bench/scale."""

import argparse
import ftplib
import http.client
import os
import resource
import shutil
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from admin_engine import parse_reply, request_body
from ftp_bench import process_tree
from ftp_engine import EngineHome, free_port, make_certificate, stop_process
from http_peers import Nginx
from web_engine import WebEngineHome, listening_ports, wait_for


IDLE_SECONDS = 3


def log(text):
    print("bench/scale: " + text, file=sys.stderr, flush=True)


# ---- memory of a server's processes -------------------------------------------------

def memory_kib(root):
    """(Pss, Rss) of root's process tree in KiB, as the system counts them
    (smaps_rollup): what the processes hold, freed heap the allocator kept
    included. Pss splits shared pages among their users, so a server with a
    process per session counts what each really adds."""
    pss = rss = 0
    for pid in process_tree(root):
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        pss += int(line.split()[1])
                    elif line.startswith("Rss:"):
                        rss += int(line.split()[1])
        except OSError:
            continue
    return pss, rss


def raise_descriptor_limit(wanted):
    """Raises this process's open-file limit (the servers started from here
    inherit it) towards wanted; answers the limit now in force."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    target = wanted if hard == resource.RLIM_INFINITY else min(wanted, hard)
    if soft != resource.RLIM_INFINITY and soft < target:
        resource.setrlimit(resource.RLIMIT_NOFILE, (target, hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


def read_reply(sock, buffered):
    """Reads one HTTP answer with a Content-Length from sock; answers
    (status line, bytes read beyond it)."""
    data = buffered
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise RuntimeError("the server closed during an answer")
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(rest) < length:
        chunk = sock.recv(65536)
        if not chunk:
            raise RuntimeError("the server closed during an answer body")
        rest += chunk
    return head.split(b"\r\n", 1)[0].decode("latin-1"), rest[length:]


def read_ftp_reply(sock):
    """One FTP reply (its last line), multi-line replies included."""
    data = b""
    while True:
        chunk = sock.recv(4096)
        if not chunk:
            raise RuntimeError("the FTP server closed")
        data += chunk
        lines = data.split(b"\r\n")
        for line in lines[:-1]:
            if len(line) >= 4 and line[:3].isdigit() and line[3:4] == b" ":
                return line.decode("latin-1")


def http_request(sock):
    """One GET on a keep-alive connection, its answer read whole."""
    sock.sendall(b"GET /idle.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: bench\r\n\r\n")
    status, extra = read_reply(sock, b"")
    if " 200 " not in status + " " or extra:
        raise RuntimeError("GET answered %r" % status)


def admin_word(sock):
    """One administration word on a keep-alive connection (it logs in, so
    the connection no longer counts as one waiting for its login)."""
    body = request_body("CHECK_CONNECTION", "root", "")
    sock.sendall(b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nContent-Length: %d\r\n\r\n"
                 % len(body) + body)
    status, extra = read_reply(sock, b"")
    if " 200 " not in status + " " or extra:
        raise RuntimeError("CHECK_CONNECTION answered %r" % status)


def ftp_login(user, password):
    def prepare(sock):
        greeting = read_ftp_reply(sock)
        if not greeting.startswith("220"):
            raise RuntimeError("FTP greeting %r" % greeting)
        sock.sendall(("USER %s\r\n" % user).encode())
        reply = read_ftp_reply(sock)
        if reply.startswith("331"):
            sock.sendall(("PASS %s\r\n" % password).encode())
            reply = read_ftp_reply(sock)
        if not reply.startswith("230"):
            raise RuntimeError("FTP login answered %r" % reply)
    return prepare


class IdleConnections:
    """Opens count connections to a server one after another, each prepared
    by prepare(sock) (a request on a keep-alive connection, a login), keeps
    them open and idle, and answers the server's memory added per connection
    in KiB (Pss, Rss). The memory is read when the last one has been idle
    for IDLE_SECONDS (the servers give buffers back to idle connections
    after a moment)."""

    def __init__(self, pid, port, count, prepare, tls=False):
        self.pid, self.port, self.count, self.prepare = pid, port, count, prepare
        self.tls = None
        if tls:
            self.tls = ssl.create_default_context()
            self.tls.check_hostname = False
            self.tls.verify_mode = ssl.CERT_NONE

    def measure(self):
        time.sleep(0.5)
        before = memory_kib(self.pid)
        sockets = []
        try:
            for _ in range(self.count):
                sock = socket.create_connection(("127.0.0.1", self.port), timeout=60)
                if self.tls:
                    sock = self.tls.wrap_socket(sock)
                sockets.append(sock)
                self.prepare(sock)
            time.sleep(IDLE_SECONDS)
            after = memory_kib(self.pid)
            for sock in sockets:
                # Every connection must still be open: an answer of the
                # server (a close) would show as readable bytes or an end.
                raw = sock if not self.tls else socket.socket(fileno=os.dup(sock.fileno()))
                raw.setblocking(False)
                try:
                    if raw.recv(1, socket.MSG_PEEK) == b"":
                        raise RuntimeError("the server closed an idle connection during the measurement")
                except BlockingIOError:
                    pass
                finally:
                    if raw is not sock:
                        raw.close()
        finally:
            for sock in sockets:
                sock.close()
        return tuple(max(a - b, 0) / self.count for a, b in zip(after, before))


class Bench:
    def __init__(self, args):
        self.args = args
        self.tmp = tempfile.mkdtemp(prefix="tellar-scale-")
        self.home = self.tmp + "/bench/"
        self.engine = None

    def setup(self):
        files = 0 if self.args.idle_only else self.args.files
        log("writing %d empty files" % files)
        os.makedirs(self.home + "big")
        for n in range(files):
            os.close(os.open(self.home + "big/file%06d.dat" % n, os.O_CREAT | os.O_WRONLY, 0o644))
        self.engine = self.ftp_engine(0)

    def ftp_engine(self, number):
        """An engine with the FTP server (one session loop: the other session
        of the listings shares the listing's) in folder "engine<number>"."""
        home = self.tmp + "/engine%d" % number
        shutil.rmtree(home, ignore_errors=True)
        os.makedirs(home)
        engine = EngineHome(self.args.engine, {
            "bench": {"password": "pw", "home": self.home, "folders": [("gplcmdri", self.home)]},
        }, server_data=[("LogMode", "0"), ("ScreenLoggingEnabled", "0"), ("SessionLoops", "1"),
                        ("DirectoryCacheEnabled", "0"),
                        ("MaximumNumberOfConnections65", str(self.args.idle + 256)),
                        ("MaxPendingLoginsPerIP", str(self.args.idle + 256))], home=home)
        engine.start()
        return engine

    def cleanup(self):
        if self.engine:
            self.engine.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    # ---- listings ------------------------------------------------------------

    def login(self):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.engine.ftp_port, timeout=300)
        ftp.login("bench", "pw")
        return ftp

    def listing(self, command):
        """Seconds for one listing of the big folder, and the longest wait of
        another session's NOOPs (sent one after another) meanwhile."""
        ftp, other = self.login(), self.login()
        lines = []
        waits = []
        done = threading.Event()

        def noops():
            while not done.is_set():
                started = time.monotonic()
                other.voidcmd("NOOP")
                waits.append(time.monotonic() - started)
                time.sleep(0.005)

        pinger = threading.Thread(target=noops)
        started = time.monotonic()
        pinger.start()
        ftp.retrlines(command + " big", lines.append)
        elapsed = time.monotonic() - started
        done.set()
        pinger.join()
        ftp.quit()
        other.quit()
        if len(lines) < self.args.files:
            raise RuntimeError("%s gave %d lines" % (command, len(lines)))
        return elapsed, max(waits) if waits else 0.0

    # ---- administration words -----------------------------------------------------

    def words(self, run):
        """ADD_NEW_FTP_USER words one after another: words per second."""
        started = time.monotonic()
        for n in range(self.args.words):
            body = request_body("ADD_NEW_FTP_USER", "root", "", serverName="Default",
                                userName="u%d_%d" % (run, n), password="pw", groupName="All Others")
            conn = http.client.HTTPConnection("127.0.0.1", self.engine.admin_port, timeout=60)
            conn.request("POST", "/", body, {"Content-Type": "text/xml"})
            answer = conn.getresponse().read()
            conn.close()
            word, fields = parse_reply(answer)
            if fields.get("result") != "true":
                raise RuntimeError("ADD_NEW_FTP_USER refused: %r" % answer[:300])
        return self.args.words / (time.monotonic() - started)

    # ---- the run -------------------------------------------------------------------

    def run(self):
        self.setup()
        if self.args.idle_only:
            self.idle_figures()
            return
        results = {}

        def keep(title, value):
            results.setdefault(title, []).append(value)
            log("%s: %.3f" % (title, value))

        listing_titles = {}
        for run in range(self.args.runs):
            for command in ("LIST", "MLSD") if run % 2 == 0 else ("MLSD", "LIST"):
                seconds, wait = self.listing(command)
                keep("%s of %d files, seconds" % (command, self.args.files), seconds)
                keep("longest NOOP wait of another session during %s, ms" % command, wait * 1000)
                listing_titles[command] = seconds
            keep("ADD_NEW_FTP_USER words per second", self.words(run))
        list_title = "LIST of %d files, seconds" % self.args.files
        mlsd_title = "MLSD of %d files, seconds" % self.args.files
        print("%-62s%12s" % ("Figure (median of %d runs)" % self.args.runs, "Tellar"))
        print("-" * 74)
        order = [list_title, mlsd_title, "longest NOOP wait of another session during LIST, ms",
                 "longest NOOP wait of another session during MLSD, ms", "ADD_NEW_FTP_USER words per second"]
        for title in order:
            print("%-62s%12.3f" % (title, statistics.median(results[title])))
        ratio = statistics.median(results[mlsd_title]) / statistics.median(results[list_title])
        print("%-62s%12.2f" % ("MLSD / LIST (at most 2)", ratio))
        self.idle_figures()

    # ---- memory per idle connection -----------------------------------------------

    def idle_figures(self):
        """Memory per idle connection: web and administration keep-alive
        connections after one request each, FTP control connections after
        the greeting and a login; nginx beside the first two, vsftpd beside
        the last. The median of the runs, KiB per connection."""
        count = self.args.idle
        limit = raise_descriptor_limit(2 * count + 1024)
        if limit < count + 256:
            raise RuntimeError("the open-file limit (%d) is too low for %d connections" % (limit, count))
        rows = [("web, keep-alive after one request", "nginx", self.idle_web, self.idle_nginx),
                ("administration, keep-alive after one word", "nginx", self.idle_admin, self.idle_nginx),
                ("FTP control, after the greeting and a login", "vsftpd", self.idle_ftp, self.idle_vsftpd),
                ("web over TLS, keep-alive after one request", "nginx", self.idle_web_tls, self.idle_nginx_tls)]
        figures = {}
        for run in range(self.args.runs):
            for title, peer_name, ours, theirs in rows:
                # Alternating which side goes first.
                sides = [("Tellar", ours), (peer_name, theirs)]
                for side, measure in sides if run % 2 == 0 else reversed(sides):
                    pss, rss = measure()
                    figures.setdefault((title, side), []).append((pss, rss))
                    log("idle %s, %s: %.2f KiB Pss, %.2f KiB Rss per connection" % (title, side, pss, rss))
        print()
        print("Memory per idle connection, KiB of Pss added (%d connections, median of %d runs)"
              % (count, self.args.runs))
        print("%-50s%10s%10s%8s  %s" % ("Connection", "Tellar", "peer", "ratio", "peer"))
        print("-" * 90)
        for title, peer_name, _, _ in rows:
            ours = statistics.median(v[0] for v in figures[(title, "Tellar")])
            theirs = statistics.median(v[0] for v in figures[(title, peer_name)])
            ratio = ours / theirs if theirs > 0 else float("inf")
            print("%-50s%10.2f%10.2f%8.2f  %s" % (title, ours, theirs, ratio, peer_name))
        print("ratio: Tellar / peer (at most 2 is the aim). Pss is what the system holds for the server's")
        print("processes, freed heap its allocator kept included; nginx runs one worker per core, vsftpd a")
        print("process per session (two after a login), summed over all of them. Each figure on a fresh server.")

    def idle_site(self, folder):
        os.makedirs(folder, exist_ok=True)
        with open(folder + "/idle.txt", "wb") as f:
            f.write(b"x" * 4096)
        for base, dirs, _ in os.walk(self.tmp):
            for d in dirs:
                os.chmod(os.path.join(base, d), 0o755)
        os.chmod(self.tmp, 0o755)

    # Each figure is taken on a server started for it, so that memory freed
    # by an earlier figure's connections does not hide what these add.

    def certificate(self):
        """A self-signed certificate for the TLS figures, made once."""
        if not hasattr(self, "cert"):
            os.makedirs(self.tmp + "/tls", exist_ok=True)
            made = make_certificate(self.tmp + "/tls/")
            if made is None or made[2].returncode != 0:
                raise RuntimeError("openssl could not make the bench certificate")
            self.cert, self.key = made[0], made[1]
            for path in (self.tmp + "/tls", self.cert, self.key):
                os.chmod(path, 0o755 if os.path.isdir(path) else 0o644)
        return self.cert, self.key

    def web_engine(self, tls=False):
        """An engine with one web server (and its administration port);
        answers it and the port of the plain or the TLS listener."""
        port, tls_port = free_port(), free_port()
        server = {"plain": port, "tls": tls_port,
                  "server_data": [("RunSecureWebServerNextTime", "1" if tls else "0"),
                                  ("WebServerConnections65", str(self.args.idle + 256)),
                                  ("LogMode", "0"), ("ScreenLoggingEnabled", "0")]}
        if tls:
            cert, key = self.certificate()
            server["encryption"] = [("CertFile", cert), ("PrivateKey", key)]
        web = WebEngineHome(self.args.engine, {"Default": server})
        self.idle_site(web.home + "PLRoot")
        web.start([tls_port if tls else port, web.admin_port])
        return web, tls_port if tls else port

    def idle_web(self, tls=False):
        web, port = self.web_engine(tls)
        try:
            return IdleConnections(web.proc.pid, port, self.args.idle, http_request, tls).measure()
        finally:
            web.cleanup()

    def idle_web_tls(self):
        return self.idle_web(tls=True)

    def idle_admin(self):
        web, _ = self.web_engine()
        try:
            return IdleConnections(web.proc.pid, web.admin_port, self.args.idle, admin_word).measure()
        finally:
            web.cleanup()

    def idle_nginx(self, tls=False):
        site = self.tmp + "/nginx-site"
        if not os.path.exists(site):
            self.idle_site(site)
        cert, key = self.certificate() if tls else (None, None)
        nginx = Nginx(self.tmp + "/nginx", site, free_port(), tls_port=free_port() if tls else None, cert=cert, key=key)
        nginx.start()
        try:
            return IdleConnections(nginx.proc.pid, nginx.tls_port if tls else nginx.port, self.args.idle,
                                   http_request, tls).measure()
        finally:
            nginx.stop()

    def idle_nginx_tls(self):
        return self.idle_nginx(tls=True)

    def idle_ftp(self):
        engine = self.ftp_engine(1)
        try:
            return IdleConnections(engine.proc.pid, engine.ftp_port, self.args.idle, ftp_login("bench", "pw")).measure()
        finally:
            engine.stop()

    def idle_vsftpd(self):
        vsftpd, port = self.start_vsftpd()
        try:
            return IdleConnections(vsftpd.pid, port, self.args.idle, ftp_login("anonymous", "bench@")).measure()
        finally:
            stop_process(vsftpd)

    def start_vsftpd(self):
        binary = shutil.which("vsftpd") or "/usr/sbin/vsftpd"
        if not os.path.exists(binary):
            raise RuntimeError("vsftpd is not installed")
        port = free_port()
        pub = self.tmp + "/vsftpd-pub"
        os.makedirs(pub, exist_ok=True)
        os.chmod(pub, 0o755)
        conf = self.tmp + "/vsftpd.conf"
        with open(conf, "w") as f:
            f.write("\n".join([
                "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", "listen_port=%d" % port,
                "background=NO", "anonymous_enable=YES", "anon_root=%s" % pub, "no_anon_password=NO",
                "local_enable=NO", "write_enable=NO", "max_clients=0", "max_per_ip=0", "xferlog_enable=NO",
                "dirmessage_enable=NO", "secure_chroot_dir=/var/run/vsftpd/empty", "seccomp_sandbox=NO",
                "isolate=NO", "isolate_network=NO", "userlist_enable=NO", "idle_session_timeout=600",
                "ftpd_banner=vsftpd bench", ""]))
        os.makedirs("/var/run/vsftpd/empty", exist_ok=True)
        vsftpd = subprocess.Popen([binary, conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_for(lambda: vsftpd.poll() is not None or port in listening_ports()) or vsftpd.poll() is not None:
            stop_process(vsftpd)
            raise RuntimeError("vsftpd did not start")
        return vsftpd, port


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--engine", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--files", type=int, default=60000)
    parser.add_argument("--words", type=int, default=200)
    parser.add_argument("--idle", type=int, default=3000, help="idle connections held for the memory figures")
    parser.add_argument("--idle-only", action="store_true", help="only the memory per idle connection")
    args = parser.parse_args()
    bench = Bench(args)
    try:
        bench.run()
    finally:
        bench.cleanup()


if __name__ == "__main__":
    main()
