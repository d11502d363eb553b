"""The measuring side of bench/scale: a folder of many files listed with MLSD
and with LIST (and a NOOP of another session on the same loop meanwhile), and
administration words per second on the administration port. Run through
bench/scale."""

import argparse
import ftplib
import http.client
import os
import shutil
import socket
import statistics
import sys
import tempfile
import threading
import time

from admin_engine import parse_reply, request_body
from ftp_engine import EngineHome


def log(text):
    print("bench/scale: " + text, file=sys.stderr, flush=True)


class Bench:
    def __init__(self, args):
        self.args = args
        self.tmp = tempfile.mkdtemp(prefix="tellar-scale-")
        self.home = self.tmp + "/bench/"
        self.engine = None

    def setup(self):
        log("writing %d empty files" % self.args.files)
        os.makedirs(self.home + "big")
        for n in range(self.args.files):
            os.close(os.open(self.home + "big/file%06d.dat" % n, os.O_CREAT | os.O_WRONLY, 0o644))
        os.makedirs(self.tmp + "/engine")
        # One session loop: the other session below shares the listing's.
        self.engine = EngineHome(self.args.engine, {
            "bench": {"password": "pw", "home": self.home, "folders": [("gplcmdri", self.home)]},
        }, server_data=[("LogMode", "0"), ("ScreenLoggingEnabled", "0"), ("SessionLoops", "1"),
                        ("DirectoryCacheEnabled", "0")], home=self.tmp + "/engine")
        self.engine.start()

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
        # Memory per idle connection (web, FTP, administration, with nginx and
        # vsftpd beside) belongs here once connections give their buffers
        # back while idle.


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--engine", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--files", type=int, default=60000)
    parser.add_argument("--words", type=int, default=200)
    args = parser.parse_args()
    bench = Bench(args)
    try:
        bench.run()
    finally:
        bench.cleanup()


if __name__ == "__main__":
    main()
