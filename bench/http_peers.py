"""What the web benchmarks share: nginx configured and run from a temporary
folder on 127.0.0.1, wrk runs read into figures, the shell CGI program, the
median of runs."""

import os
import re
import resource
import shutil
import signal
import statistics
import subprocess
import time

from ftp_engine import stop_process
from web_engine import listening_ports, wait_for

# The processors wrk and curl run on, when the bench keeps the clients off
# the servers' processors (--client-cpus); empty: wherever the system puts them.
CLIENT_CPUS = set()


def parse_cpus(text):
    """The processors of a list such as "10-14" or "0,2,4-6"."""
    cpus = set()
    for part in text.split(","):
        first, _, last = part.strip().partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return cpus


def on_client_cpus():
    if CLIENT_CPUS:
        os.sched_setaffinity(0, CLIENT_CPUS)

NGINX_CONF = """daemon off;
{user}
worker_processes {workers};
worker_rlimit_nofile 16384;
pid {home}/nginx.pid;
error_log {home}/nginx-error.log;
events {{ worker_connections 8192; }}
http {{
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_timeout 65;
    keepalive_requests 1000000;
    default_type application/octet-stream;
    types {{ text/html html; text/plain txt; }}
    client_body_temp_path {home}/tmp;
    proxy_temp_path {home}/tmp;
    fastcgi_temp_path {home}/tmp;
    uwsgi_temp_path {home}/tmp;
    scgi_temp_path {home}/tmp;
    server {{
        listen 127.0.0.1:{port};
        root {root};
        autoindex on;
    }}
{tls}}}
"""

NGINX_TLS = """    server {{
        listen 127.0.0.1:{port} ssl;
        ssl_certificate {cert};
        ssl_certificate_key {key};
        root {root};
        autoindex on;
    }}
"""

CGI_SCRIPT = "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\necho \"hello $QUERY_STRING\"\n"


def write_cgi_script(folder, name="hello.sh"):
    """A small shell CGI program in folder (made when missing); answers its path."""
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(CGI_SCRIPT)
    os.chmod(path, 0o755)
    return path


class Nginx:
    """Debian's nginx serving root on 127.0.0.1:port (and over TLS on
    tls_port with cert/key when given), run in the foreground from home."""

    def __init__(self, home, root, port, workers="auto", tls_port=None, cert=None, key=None):
        self.home, self.port, self.tls_port = home, port, tls_port
        os.makedirs(home + "/tmp", exist_ok=True)
        tls = NGINX_TLS.format(port=tls_port, cert=cert, key=key, root=root) if tls_port else ""
        # Run as root, nginx's workers would be "nobody", who cannot read the
        # temporary folders.
        user = "user root;" if os.geteuid() == 0 else ""
        with open(home + "/nginx.conf", "w") as f:
            f.write(NGINX_CONF.format(user=user, workers=workers, home=home, port=port, root=root, tls=tls))
        self.proc = None

    def start(self):
        binary = shutil.which("nginx") or "/usr/sbin/nginx"
        self.proc = subprocess.Popen([binary, "-c", self.home + "/nginx.conf", "-p", self.home],
                                     stderr=subprocess.DEVNULL)
        ports = {self.port} | ({self.tls_port} if self.tls_port else set())
        if not wait_for(lambda: self.proc.poll() is not None or ports <= listening_ports()) or self.proc.poll():
            raise RuntimeError("nginx did not start: %s" % self.errors())

    def errors(self):
        try:
            with open(self.home + "/nginx-error.log") as f:
                return f.read()[-2000:]
        except OSError:
            return ""

    def stop(self):
        if self.proc:
            stop_process(self.proc)
            self.proc = None


_UNITS = {"us": 1e-3, "ms": 1.0, "s": 1000.0, "m": 60000.0}


def _millis(text):
    number, unit = re.fullmatch(r"([\d.]+)(us|ms|s|m)", text).groups()
    return float(number) * _UNITS[unit]


def server_cpu_seconds(pids):
    """CPU seconds (user and system) the processes' threads have used so far."""
    tick = os.sysconf("SC_CLK_TCK")
    total = 0
    for pid in pids:
        try:
            tasks = os.listdir("/proc/%d/task" % pid)
        except OSError:
            continue
        for task in tasks:
            try:
                with open("/proc/%d/task/%s/stat" % (pid, task)) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            total += int(fields[11]) + int(fields[12])
    return total / tick


def child_pids(pid):
    """The processes whose parent is pid (nginx's workers)."""
    children = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open("/proc/%s/stat" % name) as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        children.append(int(name))
            except (OSError, ValueError, IndexError):
                pass
    return children


def _perf_works():
    try:
        return subprocess.run(["perf", "stat", "-e", "raw_syscalls:sys_enter", "true"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0
    except OSError:
        return False


PERF = _perf_works()


def wrk(url, connections, seconds, threads, server_pids=()):
    """One wrk run: dict(rate=requests/s, p50, p99 in ms, busy=share of its
    threads' time wrk spent on the CPU, near 1 when wrk is the bottleneck).
    With server_pids also the servers' cost of one request: cpu_us (CPU
    microseconds of those processes) and, where perf may count system calls,
    syscalls. Raises when the server answered errors or broke connections."""
    threads = max(1, min(threads, connections))
    pids = list(server_pids)
    counting = None
    if pids and PERF:
        counting = subprocess.Popen(["perf", "stat", "-x,", "-e", "raw_syscalls:sys_enter", "-p",
                                     ",".join(str(p) for p in pids)],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    server_before = server_cpu_seconds(pids)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.monotonic()
    out = subprocess.run(["wrk", "--latency", "-t%d" % threads, "-c%d" % connections, "-d%ds" % seconds, url],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=True,
                         preexec_fn=on_client_cpus).stdout
    wall = time.monotonic() - started
    server_used = server_cpu_seconds(pids) - server_before
    syscalls = None
    if counting:
        counting.send_signal(signal.SIGINT)
        counted = counting.communicate()[1]
        found = re.search(r"^(\d+),[^,]*,raw_syscalls:sys_enter", counted, re.M)
        syscalls = int(found.group(1)) if found else None
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    bad = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    broken = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
    if bad or (broken and any(int(n) for n in broken.groups()[:3])):
        raise RuntimeError("%s: %s" % (url, (bad or broken).group(0)))
    latency = dict(re.findall(r"^\s+(50|99)%\s+(\S+)$", out, re.M))
    result = {"rate": float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1)),
              "p50": _millis(latency["50"]), "p99": _millis(latency["99"]),
              "busy": cpu / (wall * threads)}
    requests = int(re.search(r"(\d+) requests in", out).group(1))
    if pids and requests:
        # wrk's own run is a little shorter than the span measured here:
        # the figures lean to the high side alike for both servers.
        result["cpu_us"] = server_used * 1e6 / requests
        if syscalls is not None:
            result["syscalls"] = syscalls / requests
    return result


def download(url, size, tls=False):
    """MiB/s of one curl download of size bytes."""
    args = ["curl", "-s", "-S", "--fail", "-o", "/dev/null", "-w", "%{size_download} %{speed_download}"]
    if tls:
        args.append("-k")
    out = subprocess.run(args + [url], stdout=subprocess.PIPE, text=True, check=True,
                         preexec_fn=on_client_cpus).stdout.split()
    if int(float(out[0])) != size:
        raise RuntimeError("%s: %s bytes of %d" % (url, out[0], size))
    return float(out[1]) / (1 << 20)


def median(values):
    return statistics.median(values)
