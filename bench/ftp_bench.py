"""The measuring side of bench/ftp: sets up the files, the engine and vsftpd
on 127.0.0.1, runs every figure several times against both, prints the
medians with the ratio to vsftpd, and cleans up. Run through bench/ftp."""

import argparse
import ftplib
import multiprocessing
import os
import pwd
import secrets
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

from ftp_engine import EngineHome, free_port, make_certificate
from host_steal import measured

SMALL_FILES = 1000
CURL_FILES = 100
SMALL_SIZE = 4096
CONCURRENT = 100
CONCURRENT_MIB = 16
LOGINS = 300
PARALLEL_BIG = 8
IDLE_SESSIONS = 400
MIB = 1 << 20
GIB = 1 << 30


def log(text):
    print("bench/ftp: " + text, file=sys.stderr, flush=True)


def wait_port(port, proc, what):
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError(what + " ended at start")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
                s.settimeout(5)
                s.recv(256)
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(what + " did not open its port")


def process_tree(root):
    """root and every process below it, from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            continue
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def pss_mib(root):
    """Proportional memory of the process tree (shared pages split among
    their users, so a process per session counts what it really adds)."""
    total = 0
    for pid in process_tree(root):
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            continue
    return total / 1024


def cpu_seconds(pid):
    """User and system time of the process, its threads and its waited-for
    children (a server's sessions that have ended)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = sum(int(v) for v in fields[11:15])
    return ticks / os.sysconf("SC_CLK_TCK")


class CpuMeter:
    """The CPU seconds a server spends: every process and thread it ever
    starts, counted by a control group of its own. A forking server's
    session processes can outlive the process that waits for them (vsftpd's
    transfer processes are handed to init when their session's parent ends
    first), so the times of the server's waited-for children miss them; the
    group counts them all. Without a control group to make, the count falls
    back to the process tree's own and waited-for times."""

    ROOTS = ("/sys/fs/cgroup", "/sys/fs/cgroup/unified")

    def __init__(self, name, pid):
        self.pid = pid
        self.folder = None
        for root in self.ROOTS:
            if not os.path.exists(root + "/cgroup.controllers"):
                continue  # not a unified (version 2) hierarchy
            folder = "%s/tellar-bench-%d-%s" % (root, os.getpid(), name)
            try:
                os.mkdir(folder)
            except OSError:
                continue
            try:
                with open(folder + "/cgroup.procs", "w") as f:
                    f.write(str(pid))
                self.folder = folder
                break
            except OSError:
                os.rmdir(folder)
        if self.folder is None:
            log("%s: no control group could be made; its CPU time is the process tree's own, which misses "
                "processes that outlive their parent" % name)

    def seconds(self):
        if self.folder is None:
            return cpu_seconds(self.pid)
        with open(self.folder + "/cpu.stat") as f:
            for line in f:
                key, value = line.split()
                if key == "usage_usec":
                    return int(value) / 1e6
        raise RuntimeError("no usage_usec in " + self.folder + "/cpu.stat")

    def settle(self, timeout=10):
        """Waits until the server is back to its main process alone (the
        sessions of a forking server, orphaned ones too, have ended)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.folder is not None:
                with open(self.folder + "/cgroup.procs") as f:
                    left = len(f.read().split())
            else:
                left = len(process_tree(self.pid))
            if left <= 1:
                return
            time.sleep(0.05)

    def remove(self):
        """Gives the group back once the server has stopped; a process still
        in it goes back to the parent group first."""
        if self.folder is None:
            return
        try:
            with open(self.folder + "/cgroup.procs") as f:
                left = f.read().split()
            for pid in left:
                with open(os.path.dirname(self.folder) + "/cgroup.procs", "w") as f:
                    f.write(pid)
            os.rmdir(self.folder)
        except OSError as e:
            log("could not remove %s: %s" % (self.folder, e))
        self.folder = None


def timed_session(port, user, password, transfer):
    """One session of Python's ftplib, timed from the connection to the
    reply that ends the transfer (as curl's total time is), binary, passive
    on the control connection's address: transfer(ftp) runs the transfer
    and answers its bytes. Answers (bytes, seconds).

    The single and parallel 1 GiB transfers use this client rather than
    curl: curl 7.88 sometimes waits before it opens the data connection,
    200 ms (its happy-eyeballs delay) when the "227" reply to PASV was read
    in the same pass as the command went out, or a whole second, and which
    of the two a server meets depends on how soon it answers PASV: the
    engine, answering in microseconds, met the 200 ms in 10 of 20 runs and
    vsftpd in 3, a tenth to a half of a 1 GiB download's time on
    loopback."""
    started = time.monotonic()
    ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", port, timeout=600)
    ftp.login(user, password)
    ftp.voidcmd("TYPE I")
    moved = transfer(ftp)
    ftp.voidresp()
    elapsed = time.monotonic() - started
    try:
        ftp.quit()
    except (OSError, EOFError, ftplib.Error):
        ftp.close()
    return moved, elapsed


def fetch(port, user, password, name):
    """Downloads name into one reused buffer (no file, no copy kept)."""
    def transfer(ftp):
        view = memoryview(bytearray(MIB))
        got = 0
        with ftp.transfercmd("RETR " + name) as conn:
            while True:
                n = conn.recv_into(view)
                if not n:
                    return got
                got += n
    return timed_session(port, user, password, transfer)


def store(port, user, password, name, source):
    """Uploads the file source as name, sent by the system (sendfile)."""
    def transfer(ftp):
        with open(source, "rb") as f, ftp.transfercmd("STOR " + name) as conn:
            return conn.sendfile(f)
    return timed_session(port, user, password, transfer)


def write_random(path, size):
    block = os.urandom(MIB)
    with open(path, "wb") as f:
        left = size
        while left > 0:
            f.write(block[:min(left, MIB)])
            left -= MIB


class Peer:
    """One server under test: where it listens and how to log in."""

    def __init__(self, name, port, user, password, upload_folder, pid=None):
        self.name, self.port, self.user, self.password = name, port, user, password
        self.upload_folder = upload_folder  # below the login folder
        self.pid = pid  # the server's (main) process
        self.cpu = CpuMeter(name.lower(), pid) if pid else None

    def url(self, path):
        return "ftp://%s:%s@127.0.0.1:%d/%s" % (self.user, self.password, self.port, path)


class Bench:
    def __init__(self, args):
        self.args = args
        self.tmp = tempfile.mkdtemp(prefix="tellar-bench-")
        os.chmod(self.tmp, 0o755)
        self.files = self.tmp + "/files/"
        self.engine = None
        self.vsftpd = None
        self.local_user = None
        self.peers = []
        self.cpu_figures = {}
        self.lower_is_better = set()

    # ---- set-up ---------------------------------------------------------------

    def make_files(self):
        log("writing the test files (%d MiB and %d small ones)" % (self.args.big_mib, SMALL_FILES))
        os.makedirs(self.files + "small")
        write_random(self.files + "big.bin", self.args.big_mib * MIB)
        write_random(self.files + "mid.bin", CONCURRENT_MIB * MIB)
        block = os.urandom(SMALL_SIZE)
        for n in range(SMALL_FILES):
            with open(self.files + "small/f%04d" % n, "wb") as f:
                f.write(block)
        os.makedirs(self.tmp + "/pub")  # vsftpd's anonymous root: never writable
        os.link(self.files + "mid.bin", self.tmp + "/pub/mid.bin")
        for folder in ("up-tellar", "up-vsftpd"):
            os.makedirs(self.files + folder)
        os.makedirs(self.tmp + "/tls")
        made = make_certificate(self.tmp + "/tls/")
        if made is None or made[2].returncode != 0:
            raise RuntimeError("openssl could not make the bench certificate")
        self.cert, self.key = made[0], made[1]
        for base, dirs, names in os.walk(self.tmp):
            for d in dirs:
                os.chmod(os.path.join(base, d), 0o755)
            for n in names:
                os.chmod(os.path.join(base, n), 0o644)

    def make_local_user(self):
        name = "tellarbench%d" % os.getpid()
        password = secrets.token_hex(8)
        subprocess.run(["useradd", "-M", "-d", self.files, "-s", "/bin/sh", name], check=True)
        self.local_user = name
        subprocess.run(["chpasswd"], input="%s:%s\n" % (name, password), text=True, check=True)
        entry = pwd.getpwnam(name)
        os.chown(self.files + "up-vsftpd", entry.pw_uid, entry.pw_gid)
        return name, password

    def start_vsftpd(self, user, password):
        port = free_port()
        pasv = free_port()
        conf = self.tmp + "/vsftpd.conf"
        with open(conf, "w") as f:
            f.write("\n".join([
                "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", "listen_port=%d" % port,
                "background=NO", "anonymous_enable=YES", "anon_root=%s/pub" % self.tmp, "no_anon_password=YES",
                "local_enable=YES", "write_enable=YES", "local_umask=022", "local_root=%s" % self.files,
                "chroot_local_user=NO", "pasv_enable=YES", "pasv_address=127.0.0.1",
                "pasv_min_port=%d" % max(1024, pasv - 1000), "pasv_max_port=%d" % min(65535, pasv + 1000),
                "connect_from_port_20=NO", "max_clients=0", "max_per_ip=0", "xferlog_enable=NO",
                "dirmessage_enable=NO", "secure_chroot_dir=/var/run/vsftpd/empty", "pam_service_name=vsftpd",
                "seccomp_sandbox=NO", "isolate=NO", "isolate_network=NO", "userlist_enable=NO",
                "use_sendfile=YES", "ftpd_banner=vsftpd bench",
                # TLS as for the engine: AUTH TLS offered, never required.
                "ssl_enable=YES", "rsa_cert_file=%s" % self.cert, "rsa_private_key_file=%s" % self.key,
                "allow_anon_ssl=YES", "force_local_logins_ssl=NO", "force_local_data_ssl=NO",
                "ssl_tlsv1=YES", "ssl_sslv2=NO", "ssl_sslv3=NO", "require_ssl_reuse=NO",
                "ssl_ciphers=HIGH", ""]))
        os.makedirs("/var/run/vsftpd/empty", exist_ok=True)
        binary = shutil.which("vsftpd") or "/usr/sbin/vsftpd"
        self.vsftpd = subprocess.Popen([binary, conf], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wait_port(port, self.vsftpd, "vsftpd")
        peer = Peer("vsftpd", port, user, password, "up-vsftpd", self.vsftpd.pid)
        self.peers.append(peer)
        return peer

    def start_engine(self):
        password = secrets.token_hex(8)
        os.makedirs(self.tmp + "/tellar-home", exist_ok=True)
        self.engine = EngineHome(self.args.engine, {
            "bench": {"password": password, "home": self.files, "folders": [("gplcmdri", self.files)]},
            "anonymous": {"password": "", "home": self.tmp + "/pub/", "folders": [("g-lc---i", self.tmp + "/pub/")]},
        }, server_data=[("LogMode", "0"), ("ScreenLoggingEnabled", "0")], home=self.tmp + "/tellar-home",
            sections=[("EncryptionSettings", [("SSLEnabled", "1"), ("CertFile", self.cert),
                                              ("PrivateKey", self.key)])])
        self.engine.start()
        peer = Peer("Tellar", self.engine.ftp_port, "bench", password, "up-tellar", self.engine.proc.pid)
        self.peers.append(peer)
        return peer

    def cleanup(self):
        if self.engine:
            self.engine.stop()
        if self.vsftpd and self.vsftpd.poll() is None:
            self.vsftpd.terminate()
            try:
                self.vsftpd.wait(10)
            except subprocess.TimeoutExpired:
                self.vsftpd.kill()
                self.vsftpd.wait(10)
        for peer in self.peers:
            peer.cpu.remove()
        if self.local_user:
            subprocess.run(["userdel", self.local_user], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.tmp, ignore_errors=True)

    # ---- figures ---------------------------------------------------------------

    @staticmethod
    def curl(*args, timeout=600):
        run = subprocess.run(["curl", "-s", "-S", "--disable-epsv", *args], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, timeout=timeout)
        if run.returncode != 0:
            raise RuntimeError("curl %s: %s" % (" ".join(args[-1:]), run.stderr.strip()))
        return run.stdout

    def download(self, peer):
        got, elapsed = fetch(peer.port, peer.user, peer.password, "big.bin")
        if got != self.args.big_mib * MIB:
            raise RuntimeError("%s sent %d bytes of the download" % (peer.name, got))
        return got / MIB / elapsed

    def tls_download(self, peer):
        # curl with --ssl-reqd: AUTH TLS, then PROT P for the data connection.
        return float(self.curl("--ssl-reqd", "-k", "-o", "/dev/null", "-w", "%{speed_download}",
                               peer.url("big.bin"))) / MIB

    def tls_upload(self, peer):
        target = "%s/big.up" % peer.upload_folder
        speed = float(self.curl("--ssl-reqd", "-k", "-T", self.files + "big.bin", "-w", "%{speed_upload}",
                                peer.url(target))) / MIB
        self.check_upload(peer, target)
        return speed

    def parallel_downloads(self, peer):
        """PARALLEL_BIG curl processes each downloading the big file at once:
        answers (MB/s together, the server's CPU seconds per GiB sent)."""
        # One process per download, made before the clock starts.
        with multiprocessing.get_context("fork").Pool(PARALLEL_BIG) as pool:
            pool.map(abs, range(PARALLEL_BIG))  # every worker has started
            peer.cpu.settle()
            cpu_before = peer.cpu.seconds()
            started = time.monotonic()
            runs = pool.starmap(fetch, [(peer.port, peer.user, peer.password, "big.bin")] * PARALLEL_BIG, chunksize=1)
            elapsed = time.monotonic() - started
        total = sum(got for got, _ in runs)
        if total != PARALLEL_BIG * self.args.big_mib * MIB:
            raise RuntimeError("%s: parallel downloads got %d bytes" % (peer.name, total))
        # A forking server's session processes count once they have ended.
        peer.cpu.settle()
        cpu = peer.cpu.seconds() - cpu_before
        return total / MIB / elapsed, cpu / (total / GIB)

    def parallel(self, peer):
        mbs, cpu = self.parallel_downloads(peer)
        self.cpu_figures.setdefault(peer.name, []).append(cpu)
        return mbs

    def cpu_per_gib(self, peer):
        # Measured by the parallel downloads, one value per run of theirs.
        return self.cpu_figures[peer.name].pop(0)

    def idle_memory(self, peer):
        """Memory the server adds for IDLE_SESSIONS logged-in sessions that
        do nothing, MiB (proportional set size of its processes)."""
        before = pss_mib(peer.pid)
        sessions = []
        try:
            for _ in range(IDLE_SESSIONS):
                ftp = ftplib.FTP()
                ftp.connect("127.0.0.1", peer.port, timeout=60)
                ftp.login(peer.user, peer.password)
                sessions.append(ftp)
            time.sleep(1)
            after = pss_mib(peer.pid)
        finally:
            for ftp in sessions:
                try:
                    ftp.quit()
                except (OSError, EOFError, ftplib.Error):
                    ftp.close()
        time.sleep(1)
        return max(after - before, 0.0)

    def upload(self, peer):
        target = "%s/big.up" % peer.upload_folder
        sent, elapsed = store(peer.port, peer.user, peer.password, target, self.files + "big.bin")
        self.check_upload(peer, target)
        return sent / MIB / elapsed

    def check_upload(self, peer, target):
        size = os.path.getsize(self.files + target)
        os.unlink(self.files + target)
        if size != self.args.big_mib * MIB:
            raise RuntimeError("%s stored %d bytes of the upload" % (peer.name, size))

    def small_files(self, peer):
        # Python's ftplib rather than curl: curl, reusing one control
        # connection, stalls a second before some passive connects (its own
        # wait, not the server's), which would hide the servers' figures.
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", peer.port, timeout=60)
        ftp.login(peer.user, peer.password)
        ftp.voidcmd("TYPE I")
        sink = bytearray()
        started = time.monotonic()
        for n in range(SMALL_FILES):
            sink.clear()
            ftp.retrbinary("RETR small/f%04d" % n, sink.extend)
            if len(sink) != SMALL_SIZE:
                raise RuntimeError("%s sent %d bytes of a small file" % (peer.name, len(sink)))
        elapsed = time.monotonic() - started
        ftp.quit()
        return SMALL_FILES / elapsed

    def curl_small_files(self, peer):
        # One curl command fetching many files over one control connection:
        # curl 7.88 (Debian 12) waits a second before the data connection
        # whenever the PASV reply is already there when it first looks, so
        # this figure shows how often a server meets that wait.
        args = []
        for n in range(CURL_FILES):
            args += [peer.url("small/f%04d" % n), "-o", "/dev/null"]
        started = time.monotonic()
        self.curl(*args)
        return time.monotonic() - started

    @staticmethod
    def one_login(peer):
        with socket.create_connection(("127.0.0.1", peer.port), timeout=20) as s:
            f = s.makefile("rb")

            def reply():
                line = f.readline()
                while line[3:4] == b"-":
                    line = f.readline()
                return line

            if not reply().startswith(b"220"):
                raise RuntimeError("no greeting")
            s.sendall(b"USER %s\r\n" % peer.user.encode())
            reply()
            s.sendall(b"PASS %s\r\n" % peer.password.encode())
            answer = reply()
            if not answer.startswith(b"230"):
                raise RuntimeError("%s refused the login: %r" % (peer.name, answer))
            s.sendall(b"QUIT\r\n")
            reply()
            f.close()

    def logins(self, peer):
        started = time.monotonic()
        for _ in range(LOGINS):
            self.one_login(peer)
        return LOGINS / (time.monotonic() - started)

    def anonymous_logins(self, peer):
        return self.logins(Peer(peer.name, peer.port, "anonymous", "bench@example.org", None))

    def concurrent(self, peer):
        started = time.monotonic()
        procs = [subprocess.Popen(["curl", "-s", "-S", "--disable-epsv", "-o", "/dev/null", "-w", "%{size_download}",
                                   peer.url("mid.bin")], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                 for _ in range(CONCURRENT)]
        total = 0
        for p in procs:
            out, err = p.communicate(timeout=600)
            if p.returncode != 0:
                raise RuntimeError("%s: a concurrent download failed: %s" % (peer.name, err.strip()))
            total += int(float(out))
        if total != CONCURRENT * CONCURRENT_MIB * MIB:
            raise RuntimeError("%s: concurrent downloads got %d bytes" % (peer.name, total))
        return total / MIB / (time.monotonic() - started)

    # ---- the run -------------------------------------------------------------------

    def run(self):
        self.make_files()
        peers = []
        if self.args.only in (None, "tellar"):
            peers.append(self.start_engine())
        if self.args.only in (None, "vsftpd"):
            user, password = self.make_local_user()
            peers.append(self.start_vsftpd(user, password))
        figures = [
            ("%d MiB download, MB/s" % self.args.big_mib, self.download),
            ("%d MiB upload, MB/s" % self.args.big_mib, self.upload),
            ("%d x 4 KiB files, one session, files/s" % SMALL_FILES, self.small_files),
            ("%d x 4 KiB files, one curl command, seconds" % CURL_FILES, self.curl_small_files),
            ("logins per second (password account)", self.logins),
            ("logins per second (anonymous)", self.anonymous_logins),
            ("%d sessions each downloading %d MiB, MB/s total" % (CONCURRENT, CONCURRENT_MIB), self.concurrent),
            ("%d x %d MiB downloads at once, MB/s total" % (PARALLEL_BIG, self.args.big_mib), self.parallel),
            ("CPU seconds per GiB sent (the %d at once)" % PARALLEL_BIG, self.cpu_per_gib),
            ("%d idle logged-in sessions, MiB of memory" % IDLE_SESSIONS, self.idle_memory),
            ("%d MiB FTPS download (AUTH TLS, PROT P), MB/s" % self.args.big_mib, self.tls_download),
            ("%d MiB FTPS upload (AUTH TLS, PROT P), MB/s" % self.args.big_mib, self.tls_upload),
        ]
        # Figures where less is better (times, memory): their ratio is
        # vsftpd / Tellar.
        self.lower_is_better = {t for t, _ in figures if "seconds" in t or "MiB of memory" in t}
        if self.args.figures:
            # The CPU figure comes from the parallel downloads' runs.
            wanted = [w.lower() for w in self.args.figures]
            chosen = [f for f in figures if any(w in f[0].lower() for w in wanted)]
            if any(f[1] == self.cpu_per_gib for f in chosen) and not any(f[1] == self.parallel for f in chosen):
                chosen.insert(0, next(f for f in figures if f[1] == self.parallel))
            figures = chosen
        results = {}
        stolen = {}
        for title, measure in figures:
            for run in range(self.args.runs):
                for peer in peers if run % 2 == 0 else reversed(peers):
                    value, steal = measured(lambda: measure(peer))
                    results.setdefault((title, peer.name), []).append(value)
                    if steal is not None:
                        stolen.setdefault(peer.name, []).append(steal)
                    log("%s, %s, run %d: %s%s" % (title, peer.name, run + 1,
                                                  "%.1f" % value if value >= 10 else "%.3f" % value,
                                                  ", steal %.1f %%" % steal if steal is not None else ""))
        self.print_table(figures, peers, results)
        if stolen:
            # What the hypervisor took moves a run's figures with it.
            print("steal (the share of the processors' time the hypervisor took from this machine, median run):"
                  " %s; each run's is in the log" % ", ".join("%.1f %% in %s's runs" % (
                      statistics.median(stolen[p.name]), p.name) for p in peers if p.name in stolen))

    def print_table(self, figures, peers, results):
        names = [p.name for p in peers]
        head = "%-50s" % ("Figure (median of %d runs)" % self.args.runs)
        head += "".join("%12s" % n for n in names)
        if len(names) == 2:
            head += "%12s" % "ratio"
        print(head)
        print("-" * len(head))
        for title, _ in figures:
            medians = [statistics.median(results[(title, n)]) for n in names]
            line = "%-50s" % title + "".join("%12.2f" % m for m in medians)
            if len(names) == 2:
                a, b = (medians[1], medians[0]) if title in self.lower_is_better else medians
                line += "%12.2f" % (a / b if b else float("inf"))
            print(line)
        if len(names) == 2:
            print("ratio: Tellar / vsftpd, for times, memory and CPU vsftpd / Tellar (above 1: Tellar is better)")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--engine", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--big-mib", type=int, default=1024)
    parser.add_argument("--only", choices=("tellar", "vsftpd"))
    parser.add_argument("--figures", nargs="+", metavar="WORDS",
                        help="only the figures whose titles hold one of these words (any case)")
    args = parser.parse_args()
    if os.geteuid() != 0 and args.only != "tellar":
        sys.exit("bench/ftp: vsftpd needs root (run with sudo)")
    bench = Bench(args)
    try:
        bench.run()
    finally:
        bench.cleanup()


if __name__ == "__main__":
    main()
