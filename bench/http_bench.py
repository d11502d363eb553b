"""The measuring side of bench/http: the engine's web server and nginx serve
the same folder on 127.0.0.1 side by side; every figure is run against both
in turn (the order alternating from run to run), --runs times, and the table
shows the medians with the ratio Tellar / nginx. Run through bench/http."""

import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from ftp_engine import free_port, make_certificate
from host_steal import measured
import http_peers
from http_peers import Nginx, child_pids, download, median, parse_cpus, wrk, write_cgi_script
from web_engine import WebEngineHome, wait_for

KIB = 1024
MIB = 1 << 20
LISTED_FILES = 100
BUSY = 0.9  # wrk threads busier than this: wrk, not the server, sets the pace


def log(text):
    print("bench/http: " + text, file=sys.stderr, flush=True)


# What one request costs in user space, counted exactly (not load-sensitive):
# the libc calls below, through uprobes, over a fixed number of keep-alive
# requests. The key in the table and the libc function.
PROBED = (("mallocs", "malloc"), ("mutexes", "pthread_mutex_lock"), ("rdlocks", "pthread_rwlock_rdlock"),
          ("wrlocks", "pthread_rwlock_wrlock"))
COUNTED_REQUESTS = 20000
COUNTED_CONNECTIONS = 4


class LibcProbes:
    """The uprobes on libc that --probes counts with: the ones missing are
    made here and removed again by close (those made by others stay)."""

    def __init__(self):
        self.made = []
        found = re.search(r"=>\s*(\S*/libc\.so\.6)\s*$",
                          subprocess.run(["ldconfig", "-p"], stdout=subprocess.PIPE, text=True).stdout, re.M)
        if not found:
            raise RuntimeError("--probes: libc.so.6 not found")
        listed = subprocess.run(["perf", "probe", "-l"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                text=True).stdout
        for _, function in PROBED:
            event = "probe_libc:" + function
            if re.search(r"^\s*%s\s" % re.escape(event), listed, re.M):
                continue
            made = subprocess.run(["perf", "probe", "-q", "-x", found.group(1), function],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            if made.returncode != 0:
                raise RuntimeError("--probes: perf probe %s: %s" % (function, made.stderr.strip()))
            self.made.append(event)

    def events(self):
        return ["probe_libc:" + function for _, function in PROBED]

    def close(self):
        for event in self.made:
            subprocess.run(["perf", "probe", "-q", "-d", event], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.made = []


def keep_alive_gets(port, path, count, connections):
    """count GETs of path over connections kept-alive connections in turn,
    each answer read whole (200 and its Content-Length)."""
    request = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUser-Agent: bench\r\nAccept: */*\r\n\r\n"
               % (path, port)).encode()
    socks = [socket.create_connection(("127.0.0.1", port), timeout=20) for _ in range(connections)]
    try:
        for n in range(count):
            s = socks[n % connections]
            s.sendall(request)
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = s.recv(65536)
                if not chunk:
                    raise RuntimeError("%s: the connection closed" % path)
                data += chunk
            head, _, body = data.partition(b"\r\n\r\n")
            if not head.startswith(b"HTTP/1.1 200"):
                raise RuntimeError("%s: %s" % (path, head.split(b"\r\n")[0].decode(errors="replace")))
            length = int(re.search(rb"(?im)^content-length:\s*(\d+)", head).group(1))
            while len(body) < length:
                chunk = s.recv(max(65536, length - len(body)))
                if not chunk:
                    raise RuntimeError("%s: the answer broke off" % path)
                body += chunk
    finally:
        for s in socks:
            s.close()


def counted_calls(probes, peer, path):
    """The probed libc calls and the system calls of the serving processes
    per request, over COUNTED_REQUESTS keep-alive GETs (after a warm-up)."""
    keep_alive_gets(peer.port, path, 500, COUNTED_CONNECTIONS)
    events = probes.events() + ["raw_syscalls:sys_enter"]
    counting = subprocess.Popen(["perf", "stat", "-x,", "-e", ",".join(events), "-p",
                                 ",".join(str(p) for p in peer.pids())],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    time.sleep(0.5)  # perf attached
    keep_alive_gets(peer.port, path, COUNTED_REQUESTS, COUNTED_CONNECTIONS)
    time.sleep(0.2)
    counting.send_signal(signal.SIGINT)
    counted = counting.communicate()[1]
    result = {}
    for key, function in PROBED + (("syscalls", "sys_enter"),):
        found = re.search(r"^(\d+),[^,]*,[a-z_]+:%s," % re.escape(function), counted, re.M)
        if not found:
            raise RuntimeError("perf counted no %s: %s" % (function, counted.strip()[-200:]))
        result[key] = int(found.group(1)) / COUNTED_REQUESTS
    return result


class Peer:
    def __init__(self, name, port, tls_port, pids):
        self.name, self.port, self.tls_port = name, port, tls_port
        self.pids = pids  # () -> the processes that serve (whose CPU and system calls count)

    def url(self, path, tls=False):
        return "%s://127.0.0.1:%d%s" % ("https" if tls else "http", self.tls_port if tls else self.port, path)


class Bench:
    def __init__(self, args):
        self.args = args
        self.tmp = tempfile.mkdtemp(prefix="tellar-bench-http-")
        os.chmod(self.tmp, 0o755)
        self.web = None
        self.nginx = None
        self.saturated = set()  # (figure, peer) where wrk was the bottleneck
        self.probes = None

    # ---- set-up ------------------------------------------------------------------

    def make_files(self, root):
        for name, size in (("4k.bin", 4 * KIB), ("64k.bin", 64 * KIB)):
            with open(root + name, "wb") as f:
                f.write(os.urandom(size))
        with open(root + "big.bin", "wb") as f:
            f.truncate(self.args.big_mib * MIB)
        # Read once, so that the page cache holds it before either server
        # sends it: else the first download measured pays for filling it.
        with open(root + "big.bin", "rb") as f:
            while f.read(MIB):
                pass
        os.makedirs(root + "list")
        for n in range(LISTED_FILES):
            with open(root + "list/file-%03d.txt" % n, "w") as f:
                f.write("%d\n" % n)
        write_cgi_script(root + "cgi-bin")

    def start(self):
        made = make_certificate(self.tmp + "/")
        if not made or made[2].returncode != 0:
            raise RuntimeError("openssl could not make the certificate")
        cert, key, _ = made
        port, tls_port = free_port(), free_port()
        self.web = WebEngineHome(self.args.engine, {"Default": {
            "plain": port, "tls": tls_port,
            "server_data": [("WebServerConnections65", "8192")],
            "encryption": [("CertFile", cert), ("PrivateKey", key)]}})
        site = self.web.home + "PLRoot/"
        os.makedirs(site, exist_ok=True)
        self.make_files(site)
        for base, dirs, names in os.walk(self.web.home):
            for d in dirs:
                os.chmod(os.path.join(base, d), 0o755)
        os.chmod(self.web.home, 0o755)
        self.web.start([port, tls_port])
        engine = Peer("Tellar", port, tls_port, lambda: [self.web.proc.pid])
        nginx_port, nginx_tls = free_port(), free_port()
        self.nginx = Nginx(self.tmp + "/nginx", site, nginx_port, workers=self.args.nginx_workers,
                           tls_port=nginx_tls, cert=cert, key=key)
        self.nginx.start()
        return engine, Peer("nginx", nginx_port, nginx_tls, lambda: child_pids(self.nginx.proc.pid))

    def cleanup(self):
        if self.probes:
            self.probes.close()
        if self.nginx:
            self.nginx.stop()
        if self.web:
            self.web.cleanup()
        shutil.rmtree(self.tmp, ignore_errors=True)

    # ---- figures -----------------------------------------------------------------

    def wrk(self, title, peer, path, connections, threads=None, costs=False):
        run = wrk(peer.url(path), connections, self.args.seconds, threads or self.args.wrk_threads,
                  server_pids=peer.pids() if costs else ())
        if run["busy"] > BUSY:
            self.saturated.add((title, peer.name))
        return run

    def figures(self, engine, nginx):
        a = self.args
        both = [engine, nginx]
        out = []
        for size in ("4k", "64k"):
            for conns in (64, 256):
                # What one request costs the server: CPU time and system calls
                # (where perf may count them), beside the rate.
                out.append(("%s file, %d connections" % (size.upper().replace("K", " KiB"), conns), both,
                            lambda t, p, s=size, c=conns: self.wrk(t, p, "/%s.bin" % s, c, costs=True),
                            ("rate", "p50", "p99", "cpu_us", "syscalls", "steal")))
        out.append(("4 KiB file, one connection", both,
                    lambda t, p: self.wrk(t, p, "/4k.bin", 1, 1), ("rate", "p50", "p99", "steal")))
        out.append(("folder listing (%d files), 64 connections" % LISTED_FILES, both,
                    lambda t, p: self.wrk(t, p, "/list/", 64), ("rate", "p50", "p99", "steal")))
        out.append(("%d MiB download (curl), MiB/s" % a.big_mib, both,
                    lambda t, p: {"rate": download(p.url("/big.bin"), a.big_mib * MIB)}, ("rate", "steal")))
        out.append(("%d MiB download over TLS (curl), MiB/s" % a.big_mib, both,
                    lambda t, p: {"rate": download(p.url("/big.bin", tls=True), a.big_mib * MIB, tls=True)},
                    ("rate", "steal")))
        out.append(("CGI shell script, 64 connections", [engine],
                    lambda t, p: self.wrk(t, p, "/cgi-bin/hello.sh?x=1", 64), ("rate", "p50", "p99", "steal")))
        if a.probes:
            for size in ("4k", "64k"):
                out.append(("%s file, libc calls (keep-alive, uprobes)" % size.upper().replace("K", " KiB"), both,
                            lambda t, p, s=size: counted_calls(self.probes, p, "/%s.bin" % s),
                            tuple(k for k, _ in PROBED) + ("syscalls",)))
        return out

    def check_answers(self, peers):
        """Each server must answer every path before anything is measured."""
        for peer in peers:
            for path in ("/4k.bin", "/64k.bin", "/list/"):
                body = subprocess.run(["curl", "-s", "-S", "--fail", peer.url(path)], stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, text=False)
                if body.returncode != 0:
                    raise RuntimeError("%s %s: %s" % (peer.name, path, body.stderr.decode().strip()))
                if path == "/list/" and b"file-042.txt" not in body.stdout:
                    raise RuntimeError("%s: the listing lacks its files" % peer.name)

    # ---- the run -------------------------------------------------------------------

    def run(self):
        engine, nginx = self.start()
        if self.args.probes:
            self.probes = LibcProbes()
        log("Tellar on %d (TLS %d), nginx on %d (TLS %d, %s workers); wrk -t%d, %d s a run, %d runs" % (
            engine.port, engine.tls_port, nginx.port, nginx.tls_port, self.args.nginx_workers,
            self.args.wrk_threads, self.args.seconds, self.args.runs))
        self.check_answers([engine, nginx])
        load = os.getloadavg()[0]
        figures = [f for f in self.figures(engine, nginx) if not self.args.only or self.args.only in f[0]]
        results = {}
        for title, peers, measure, _ in figures:
            for run in range(self.args.runs):
                for peer in peers if run % 2 == 0 else list(reversed(peers)):
                    value, stolen = measured(lambda: measure(title, peer))
                    if stolen is not None:
                        value["steal"] = stolen
                    results.setdefault((title, peer.name), []).append(value)
                    log("%s, %s, run %d: %s" % (title, peer.name, run + 1,
                                                 ", ".join("%s %.2f" % kv for kv in value.items())))
        threads = len(os.listdir("/proc/%d/task" % self.web.proc.pid))
        self.print_table(figures, results)
        where = ("servers on %d of them, wrk and curl on %s" % (len(os.sched_getaffinity(0)), self.args.client_cpus)
                 if self.args.client_cpus else "servers and clients sharing them")
        print("the engine had %d threads at the end; nginx ran %s worker processes; %d CPUs, %s;"
              " load average %.1f before, %.1f after" % (threads, self.args.nginx_workers, os.cpu_count(), where,
                                                          load, os.getloadavg()[0]))

    def print_table(self, figures, results):
        head = "%-46s %-8s %10s %10s %7s" % ("figure (median of %d runs)" % self.args.runs, "", "Tellar", "nginx",
                                            "ratio")
        print(head)
        print("-" * len(head))
        label = {"rate": "req/s", "p50": "p50 ms", "p99": "p99 ms", "cpu_us": "CPU us/r", "syscalls": "calls/r",
                 "mallocs": "malloc/r", "mutexes": "mutex/r", "rdlocks": "rdlock/r", "wrlocks": "wrlock/r",
                 "steal": "steal %"}
        for title, peers, _, keys in figures:
            # A cost that could not be measured (no perf) is left out.
            keys = [k for k in keys if all(k in r for p in peers for r in results[(title, p.name)])]
            for i, key in enumerate(keys):
                ours = median([r[key] for r in results[(title, "Tellar")]])
                theirs = median([r[key] for r in results[(title, "nginx")]]) if len(peers) == 2 else None
                unit = "" if "MiB/s" in title and key == "rate" else label[key]
                cell = "%10.2f%s" % (ours, "*" if (title, "Tellar") in self.saturated else " ")
                other = ("%10.2f%s" % (theirs, "*" if (title, "nginx") in self.saturated else " ")
                         if theirs is not None else "%11s" % "-")
                # What was stolen is the host's, not a server's: no ratio.
                ratio = ("%7.2f" % (ours / theirs) if theirs and key != "steal" else "%7s" % "-")
                print("%-46s %-8s%s%s %s" % (title if i == 0 else "", unit, cell, other, ratio))
        print("ratio: Tellar / nginx; above 1 is better for Tellar on req/s and MiB/s, below 1 on latency and on"
              " the costs of one request (CPU us/r: CPU microseconds of the serving processes; calls/r: their"
              " system calls; malloc/r, mutex/r, rdlock/r, wrlock/r with --probes: their calls of malloc and of"
              " the pthread locks over %d keep-alive requests on %d connections; steal %%: the share of the"
              " processors' time the hypervisor took from this machine during the runs, which moves a run's"
              " figures with it)" % (COUNTED_REQUESTS, COUNTED_CONNECTIONS))
        if self.saturated:
            print("*: wrk's threads were over %d %% busy: wrk, not the server, set the pace (raise --wrk-threads)"
                  % (BUSY * 100))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--engine", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=int, default=3, help="length of each wrk run")
    parser.add_argument("--big-mib", type=int, default=1024)
    parser.add_argument("--wrk-threads", type=int, default=max(2, (os.cpu_count() or 4) // 3))
    parser.add_argument("--nginx-workers", default=None, help="nginx's worker processes (default: one per processor)")
    parser.add_argument("--only", default="", help="run only the figures whose title holds this text, e.g. 'KiB file'")
    parser.add_argument("--probes", action="store_true",
                        help="also count mallocs and lock calls per request through libc uprobes (needs perf probe,"
                             " as root); the probes made are removed at the end")
    parser.add_argument("--client-cpus", default="",
                        help="run wrk and curl only on these processors (e.g. 10-14) and both servers only on the"
                             " others, so that the clients take no server's processor; nginx then runs one worker"
                             " for each server processor unless --nginx-workers says otherwise")
    args = parser.parse_args()
    if args.client_cpus:
        clients = parse_cpus(args.client_cpus)
        servers = os.sched_getaffinity(0) - clients
        if not servers or not clients <= os.sched_getaffinity(0):
            parser.error("--client-cpus must name some of this process's processors, not all of them")
        http_peers.CLIENT_CPUS = clients
        # Both servers start from here, so they inherit the servers' share.
        os.sched_setaffinity(0, servers)
        if args.nginx_workers is None:
            args.nginx_workers = str(len(servers))
    if args.nginx_workers is None:
        args.nginx_workers = str(os.cpu_count() or 1)
    bench = Bench(args)
    try:
        bench.run()
    finally:
        bench.cleanup()


if __name__ == "__main__":
    main()
