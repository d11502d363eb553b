"""Static files from the engine's web server and from nginx, side by side:
requests per second for a 4 KiB file (wrk, keep-alive) and MB/s for one
large file (curl), each the median of --runs runs; the ratio is Tellar /
nginx (above 1: Tellar is faster)."""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from ftp_engine import free_port, stop_process
from web_engine import WebEngineHome, listening_ports, wait_for

NGINX_CONF = """daemon off;
{user}
worker_processes auto;
pid {home}/nginx.pid;
error_log {home}/nginx-error.log;
events {{ worker_connections 4096; }}
http {{
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 100000;
    client_body_temp_path {home}/tmp;
    proxy_temp_path {home}/tmp;
    fastcgi_temp_path {home}/tmp;
    uwsgi_temp_path {home}/tmp;
    scgi_temp_path {home}/tmp;
    server {{
        listen 127.0.0.1:{port};
        root {root};
    }}
}}
"""


def wrk_rate(url, connections, seconds):
    out = subprocess.run(["wrk", "-t4", "-c%d" % connections, "-d%ds" % seconds, url], stdout=subprocess.PIPE,
                         text=True, check=True).stdout
    bad = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if bad:
        status = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", url], stdout=subprocess.PIPE,
                                text=True).stdout
        raise RuntimeError("%s answered %s errors (now %s)" % (url, bad.group(1), status))
    return float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))


def download_rate(url, size):
    start = time.monotonic()
    subprocess.run(["curl", "-s", "-o", "/dev/null", "--fail", url], check=True)
    return size / (time.monotonic() - start) / 1e6


def median(runs, measure):
    return statistics.median(measure() for _ in range(runs))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--engine", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--big-mib", type=int, default=1024)
    parser.add_argument("--connections", type=int, default=64)
    parser.add_argument("--seconds", type=int, default=5)
    args = parser.parse_args()
    nginx_bin = shutil.which("nginx") or "/usr/sbin/nginx"
    port, nginx_port = free_port(), free_port()
    web = WebEngineHome(args.engine, {"Default": {"plain": port, "tls": free_port(),
                                                  "server_data": [("RunSecureWebServerNextTime", "0"),
                                                                  ("WebServerConnections65", "4096")]}})
    home = tempfile.mkdtemp(prefix="tellar-bench-nginx-")
    nginx = None
    try:
        web.start([port])
        site = web.home + "PLRoot/"
        wait_for(lambda: os.path.isdir(site))
        with open(site + "small.bin", "wb") as f:
            f.write(os.urandom(4096))
        big = args.big_mib * 1024 * 1024
        with open(site + "big.bin", "wb") as f:
            f.truncate(big)
        os.makedirs(home + "/tmp")
        with open(home + "/nginx.conf", "w") as f:
            # Run as root, nginx's workers would be "nobody", who cannot read
            # the temporary folder.
            user = "user root;" if os.geteuid() == 0 else ""
            f.write(NGINX_CONF.format(user=user, home=home, port=nginx_port, root=site))
        nginx = subprocess.Popen([nginx_bin, "-c", home + "/nginx.conf", "-p", home], stderr=subprocess.DEVNULL)
        if not wait_for(lambda: nginx_port in listening_ports()):
            raise RuntimeError("nginx did not start")
        rows = []
        for name, path, measure in [
            ("4 KiB file, requests/s (wrk -c%d)" % args.connections, "/small.bin",
             lambda u: wrk_rate(u, args.connections, args.seconds)),
            ("%d MiB file, MB/s (curl)" % args.big_mib, "/big.bin", lambda u: download_rate(u, big)),
        ]:
            ours = median(args.runs, lambda: measure("http://127.0.0.1:%d%s" % (port, path)))
            theirs = median(args.runs, lambda: measure("http://127.0.0.1:%d%s" % (nginx_port, path)))
            rows.append((name, ours, theirs))
        print("%-40s %12s %12s %8s" % ("", "Tellar", "nginx", "ratio"))
        for name, ours, theirs in rows:
            print("%-40s %12.1f %12.1f %8.2f" % (name, ours, theirs, ours / theirs if theirs else 0))
        return 0
    finally:
        if nginx:
            stop_process(nginx)
        web.cleanup()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
