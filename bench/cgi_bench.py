"""CGI load: wrk against a shell CGI program of the engine, then the engine
checked for zombie children and for descriptors it kept."""

import argparse
import os
import re
import subprocess
import sys
import time

from ftp_engine import free_port
from http_peers import write_cgi_script
from web_engine import WebEngineHome, wait_for


def descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def zombies(pid):
    out = subprocess.run(["ps", "--ppid", str(pid), "-o", "stat="], stdout=subprocess.PIPE, text=True).stdout
    return [s for s in out.split() if s.startswith("Z")]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--engine", required=True)
    parser.add_argument("--connections", type=int, default=32)
    parser.add_argument("--seconds", type=int, default=5)
    args = parser.parse_args()
    port = free_port()
    web = WebEngineHome(args.engine, {"Default": {"plain": port, "tls": free_port(),
                                                  "server_data": [("RunSecureWebServerNextTime", "0")]}})
    try:
        write_cgi_script(web.home + "PLRoot/cgi-bin")
        web.start([port])
        url = "http://127.0.0.1:%d/cgi-bin/hello.sh?x=1" % port
        pid = web.proc.pid
        # A warm-up brings the worker pool to its size.
        subprocess.run(["wrk", "-c%d" % args.connections, "-d1s", "-t4", url], stdout=subprocess.DEVNULL, check=True)
        time.sleep(1)
        before = descriptors(pid)
        run = subprocess.run(["wrk", "-c%d" % args.connections, "-d%ds" % args.seconds, "-t4", url],
                             stdout=subprocess.PIPE, text=True, check=True)
        print(run.stdout)
        rate = re.search(r"Requests/sec:\s+([\d.]+)", run.stdout)
        bad = re.search(r"Non-2xx or 3xx responses: (\d+)", run.stdout)
        settled = wait_for(lambda: descriptors(pid) <= before + 2 and not zombies(pid), timeout=10)
        print("CGI runs per second: %s" % (rate.group(1) if rate else "?"))
        print("descriptors before %d, after %d; zombies %d" % (before, descriptors(pid), len(zombies(pid))))
        if bad:
            print("answers other than 2xx/3xx: %s" % bad.group(1))
        return 0 if settled and not bad else 1
    finally:
        web.cleanup()


if __name__ == "__main__":
    sys.exit(main())
