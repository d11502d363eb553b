"""Static files from the engine's web server and from nginx, side by side:
requests per second for a 4 KiB file (wrk, keep-alive) and MB/s for one
large file (curl), each the median of --runs runs; the ratio is Tellar /
nginx (above 1: Tellar is faster)."""

import argparse
import os
import shutil
import statistics
import sys
import tempfile

from ftp_engine import free_port
from http_peers import Nginx, download, wrk
from web_engine import WebEngineHome, wait_for


def wrk_rate(url, connections, seconds):
    return wrk(url, connections, seconds, 4)["rate"]


def download_rate(url, size):
    return download(url, size) * (1 << 20) / 1e6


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
        nginx = Nginx(home, site, nginx_port)
        nginx.start()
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
            nginx.stop()
        web.cleanup()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
