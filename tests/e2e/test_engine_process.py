"""The engine process: start in an empty program folder, stop by signal,
refusal to start when the administration port is taken, the open-files limit
it runs with, installing and removing the systemd unit into a folder of the
test's own, what scripts/run-engine and scripts/test build, and the README's
steps to HTTPS."""

import os
import re
import resource
import shlex
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

from ftp_engine import free_port, read_ini, unverified_tls_context
from web_files_site import _set_key

ENGINE = os.environ.get("TELLAR_ENGINE", "")
TIMEOUT = 20


# A loopback port nobody listens on.
CLOSED = "http://127.0.0.1:%d/" % free_port()


def write_admin_section(home, port, servers_on=None):
    """The administration listener on 127.0.0.1:port. servers_on, a list of
    three ports, puts the default FTP server and both default web listeners on
    127.0.0.1 too, so that a first run binds nothing but loopback."""
    text = "[AdminServer]\r\nIP=127.0.0.1\r\nPort=%d\r\n" % port
    # WAN-address lookups go to a closed loopback port: nothing leaves the machine.
    text += "[ServerData]\r\nIPGetterDirectoryURL=%s\r\nIPGetterFallbackURLList=%s\r\n" % (CLOSED, CLOSED)
    if servers_on:
        ftp, web, secure = servers_on
        text += ("UserSetServerIP=127.0.0.1\r\nPort=%d\r\nPASVIP=127.0.0.1\r\n"
                 "UserSetHTTPServerIP=127.0.0.1\r\nWebServerPort=%d\r\nSecureWebServerPort=%d\r\n"
                 % (ftp, web, secure))
    with open(os.path.join(home, "PelliforServer.ini"), "w", newline="") as f:
        f.write(text)


def saved_settings(home):
    """Every settings file of the folder, parsed, without the values that
    carry the time of the run, and with the folder itself written as <home>
    (also in section names: a web folder's section is named by its path)."""
    out = {}
    for name in sorted(os.listdir(home)):
        if name.endswith(".ini"):
            ini = read_ini(os.path.join(home, name))
            here = home.rstrip("/")
            out[name] = {s.replace(here, "<home>"): {k: v.replace(here, "<home>") for k, v in ini.items(s)
                                                     if k != "IPGetterURLTime"} for s in ini.sections()}
    return out


def wait_listening(port, proc):
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def http_status(port):
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        data = b""
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
    return data.split(b"\r\n", 1)[0].decode()


class EngineProcess(unittest.TestCase):
    def setUp(self):
        self.assertTrue(ENGINE and os.path.exists(ENGINE), "TELLAR_ENGINE must name the engine")
        self.tmp = tempfile.TemporaryDirectory(prefix="tellar-e2e-")
        self.home = self.tmp.name
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait(TIMEOUT)
        self.tmp.cleanup()

    def start(self, *args, env=None, home=None):
        p = subprocess.Popen([ENGINE, "--home", home or self.home, *args], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=env)
        self.procs.append(p)
        return p

    def stop_with(self, proc, sig):
        proc.send_signal(sig)
        out, err = proc.communicate(timeout=TIMEOUT)
        return proc.returncode, err.decode(errors="replace")

    def check_saved_defaults(self, home):
        ini = read_ini(os.path.join(home, "PelliforServer.ini"))
        self.assertEqual(ini.get("ServerData", "ServerFirstRun"), "0")
        for section in ("FTP Servers", "HTTP Servers"):
            self.assertEqual(ini.get(section, "Count"), "1")
            self.assertEqual(ini.get(section, "0"), "Default")
        return ini

    def test_start_answer_and_stop_by_each_signal_save_the_same(self):
        ports = [free_port() for _ in range(4)]
        saved = {}
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                home = tempfile.mkdtemp(dir=self.home)
                write_admin_section(home, ports[0], ports[1:])
                proc = self.start(home=home)
                self.assertTrue(wait_listening(ports[0], proc), "the administration port listens")
                self.assertEqual(http_status(ports[0]), "HTTP/1.1 403 Forbidden")
                rc, err = self.stop_with(proc, sig)
                self.assertEqual(rc, 0, err)
                # One line on the terminal for each listener started.
                self.assertRegex(err, r"FTP server Default: listening on \S+ port \d+ \(FTP\)")
                self.assertIn("HTTP server Default: listening on 127.0.0.1 port %d (HTTP)" % ports[2], err)
                self.assertRegex(err, r"listening on 127\.0\.0\.1 port %d \(administration, HTTP\)" % ports[0])
                ini = self.check_saved_defaults(home)
                self.assertEqual(ini.get("AdminServer", "Port"), str(ports[0]))
                self.assertEqual(ini.get("ServerData", "CacheSize"), "128")
                saved[sig] = saved_settings(home)
        self.assertEqual(saved.get(signal.SIGTERM), saved.get(signal.SIGINT), "both stops write the same files")

    def test_second_run_is_no_first_run_and_keeps_lists(self):
        port = free_port()
        write_admin_section(self.home, port)
        with open(os.path.join(self.home, "PelliforServer.ini"), "a", newline="") as f:
            # Not a first run: the servers start only when their own settings
            # say so, and they do not.
            f.write("[ServerData]\r\nServerFirstRun=0\r\n"
                    "[FTP Servers]\r\nCount=3\r\n0=One\r\n2=Three\r\n[HTTP Servers]\r\nCount=0\r\n")
        proc = self.start()
        self.assertTrue(wait_listening(port, proc))
        rc, err = self.stop_with(proc, signal.SIGTERM)
        self.assertEqual(rc, 0, err)
        ini = read_ini(os.path.join(self.home, "PelliforServer.ini"))
        self.assertEqual(ini.get("FTP Servers", "Count"), "2", "the missing key named no server")
        self.assertEqual([ini.get("FTP Servers", "0"), ini.get("FTP Servers", "1")], ["One", "Three"])
        self.assertEqual(ini.get("HTTP Servers", "Count"), "0")
        self.assertTrue(os.path.exists(os.path.join(self.home, "FTP - One - PLS.ini")))

    def test_the_soft_open_files_limit_is_raised_to_the_hard_one(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard <= 256:
            self.skipTest("the hard limit leaves nothing to raise")
        port = free_port()
        write_admin_section(self.home, port)
        # Started with a low soft limit, as a shell or a unit without
        # LimitNOFILE= gives it.
        p = subprocess.Popen([ENGINE, "--home", self.home], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (256, hard)))
        self.procs.append(p)
        self.assertTrue(wait_listening(port, p))
        with open("/proc/%d/limits" % p.pid) as f:
            line = next(l for l in f if l.startswith("Max open files"))
        self.assertEqual(line.split()[3:5], [str(hard), str(hard)], line)
        rc, err = self.stop_with(p, signal.SIGTERM)
        self.assertEqual(rc, 0, err)

    def test_taken_admin_port_refuses_to_start_and_writes_nothing(self):
        with socket.socket() as holder:
            holder.bind(("127.0.0.1", 0))
            holder.listen(1)
            port = holder.getsockname()[1]
            write_admin_section(self.home, port)
            with open(os.path.join(self.home, "PelliforServer.ini"), "rb") as f:
                before = f.read()
            proc = self.start()
            out, err = proc.communicate(timeout=TIMEOUT)
        self.assertNotEqual(proc.returncode, 0)
        self.assertIn("Unable to start Remote Admin Server on port %d." % port, err.decode())
        self.assertEqual(os.listdir(self.home), ["PelliforServer.ini"], "no other file is made")
        with open(os.path.join(self.home, "PelliforServer.ini"), "rb") as f:
            self.assertEqual(f.read(), before, "the settings file is not written")

    def test_install_and_uninstall_into_a_unit_folder(self):
        units = os.path.join(self.home, "units")
        os.mkdir(units)
        unit = os.path.join(units, "PLService.service")
        real = os.path.realpath(ENGINE)
        cases = [
            (["/INSTALL", "/SILENT"], {}, True, False),
            (["-uninstall"], {}, False, True),
            (["-Install"], {}, True, True),
            (["/UnInstall", "-SILENT"], {}, False, False),
        ]
        for args, _, installed, says_success in cases:
            with self.subTest(args=args):
                p = subprocess.run([ENGINE, "--home", self.home, "--unit-folder", units, *args],
                                   capture_output=True, timeout=TIMEOUT)
                self.assertEqual(p.returncode, 0, p.stderr.decode())
                self.assertEqual(os.path.exists(unit), installed)
                self.assertEqual(b"successfully" in p.stderr, says_success, p.stderr.decode())
                if installed:
                    with open(unit) as f:
                        text = f.read()
                    self.assertIn("Description=Serves files using FTP and HTTP protocols with remote "
                                  "administration, authentication, quotas and speed limits.\n", text)
                    self.assertIn('ExecStart="%s"' % real, text)
                    self.assertIn("\nLimitNOFILE=65536\n", text)
                    self.assertFalse(os.path.exists(os.path.join(self.home, "PelliforServer.ini")),
                                     "installing starts no service")

        env = dict(os.environ, TELLAR_UNIT_FOLDER=units)
        p = subprocess.run([ENGINE, "--home", self.home, "/install", "/silent"], capture_output=True,
                           env=env, timeout=TIMEOUT)
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        self.assertTrue(os.path.exists(unit), "the environment names the folder too")

        p = subprocess.run([ENGINE, "--home", self.home, "--unit-folder", units, "-uninstall"],
                           capture_output=True, timeout=TIMEOUT)
        self.assertEqual(p.returncode, 0)
        p = subprocess.run([ENGINE, "--home", self.home, "--unit-folder", units, "-uninstall", "/silent"],
                           capture_output=True, timeout=TIMEOUT)
        self.assertNotEqual(p.returncode, 0, "removing a unit that is not there fails")
        self.assertIn(b"not installed", p.stderr)

    def test_unknown_argument_is_refused(self):
        p = subprocess.run([ENGINE, "--home", self.home, "--bogus"], capture_output=True, timeout=TIMEOUT)
        self.assertNotEqual(p.returncode, 0)
        self.assertEqual(os.listdir(self.home), [])


REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Stands in for cmake: logs its arguments; the configure step makes the
# build folder, the build step puts the engine under test into it.
CMAKE_STAND_IN = """#!/bin/sh
printf '%s\\n' "$*" >> "$TELLAR_TEST_LOG"
case "$1" in
  --build) ln -sf "$TELLAR_ENGINE" "$2/TellarEngine" ;;
  *) while [ $# -gt 0 ]; do [ "$1" = -B ] && mkdir -p "$2"; shift; done ;;
esac
"""


class OneEngineAtATime(unittest.TestCase):
    """A temporary folder and at most one engine process, self.proc, killed
    at the end when it still runs."""

    def setUp(self):
        self.assertTrue(ENGINE and os.path.exists(ENGINE), "TELLAR_ENGINE must name the engine")
        self.tmp = tempfile.TemporaryDirectory(prefix="tellar-e2e-")
        self.proc = None

    def tearDown(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(TIMEOUT)
        self.tmp.cleanup()


class BuildScripts(OneEngineAtATime):
    """scripts/run-engine builds only the two programs and starts the engine;
    scripts/test builds everything. Both run from a copy of the scripts
    folder, with cmake, ctest, the package check and the include check stood
    in for by programs that log what they are asked."""

    def setUp(self):
        super().setUp()
        root = self.tmp.name
        os.makedirs(root + "/repo/scripts")
        os.makedirs(root + "/bin")
        for name in ("run-engine", "build", "test"):
            with open(os.path.join(REPOSITORY, "scripts", name)) as f:
                self.write(root + "/repo/scripts/" + name, f.read())
        for name in ("install-deps", "check-includes"):
            self.write(root + "/repo/scripts/" + name, "#!/bin/sh\nexit 0\n")
        self.write(root + "/bin/cmake", CMAKE_STAND_IN)
        self.write(root + "/bin/ctest", '#!/bin/sh\nprintf "ctest %s\\n" "$*" >> "$TELLAR_TEST_LOG"\n')
        self.log = root + "/calls.log"
        self.env = dict(os.environ, PATH=root + "/bin:" + os.environ["PATH"], TELLAR_TEST_LOG=self.log,
                        TELLAR_ENGINE=os.path.abspath(ENGINE), TELLAR_HOME=root + "/home")
        # The copy builds into its own build/, as a fresh clone does.
        for name in ("TELLAR_BUILD_DIR", "TELLAR_BUILD_TARGETS"):
            self.env.pop(name, None)

    @staticmethod
    def write(path, text):
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)

    def build_calls(self):
        with open(self.log) as f:
            return [line.split() for line in f.read().splitlines() if line.startswith("--build")]

    def test_run_engine_builds_the_two_programs_and_starts_the_engine(self):
        home = self.env["TELLAR_HOME"]
        os.makedirs(home)
        ports = [free_port() for _ in range(4)]
        write_admin_section(home, ports[0], ports[1:])
        self.proc = subprocess.Popen([self.tmp.name + "/repo/scripts/run-engine"], env=self.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.assertTrue(wait_listening(ports[0], self.proc), "the engine listens")
        self.proc.send_signal(signal.SIGTERM)
        _, err = self.proc.communicate(timeout=TIMEOUT)
        self.assertIn("HTTP server Default: listening on 127.0.0.1 port %d (HTTP)" % ports[2], err.decode())
        calls = self.build_calls()
        self.assertEqual(len(calls), 1, calls)
        self.assertEqual(calls[0][calls[0].index("--target") + 1:], ["TellarEngine", "TellarGUI"])

    def test_the_test_script_builds_everything(self):
        run = subprocess.run([self.tmp.name + "/repo/scripts/test"], env=self.env, capture_output=True,
                             timeout=TIMEOUT)
        self.assertEqual(run.returncode, 0, run.stderr)
        calls = self.build_calls()
        self.assertEqual(len(calls), 1, calls)
        self.assertNotIn("--target", calls[0])


@unittest.skipUnless(shutil.which("openssl"), "needs openssl")
class HttpsAsTheReadmeSays(OneEngineAtATime):
    """The README's steps to HTTPS on the default web site, followed on a
    first run: the start says why HTTPS waits; its openssl line makes the
    certificate, the two keys name it, and the next start serves HTTPS."""

    def run_until_https_said(self, home):
        """Starts the engine, waits until its HTTPS listener has said whether
        it listens, stops it; answers its stderr and what the HTTPS port
        presented (None when nothing)."""
        said = "port %d (HTTPS)" % self.secure
        with open(home + "/stderr.txt", "w+b") as log:
            self.proc = subprocess.Popen([ENGINE, "--home", home], stdout=subprocess.DEVNULL, stderr=log)
            deadline = time.monotonic() + TIMEOUT
            while said.encode() not in os.pread(log.fileno(), 1 << 20, 0) and time.monotonic() < deadline:
                self.assertIsNone(self.proc.poll(), "the engine ended")
                time.sleep(0.05)
            presented = None
            try:
                presented = ssl.get_server_certificate(("127.0.0.1", self.secure), timeout=TIMEOUT)
            except OSError:
                pass
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(TIMEOUT)
            log.seek(0)
            err = log.read().decode(errors="replace")
        os.remove(home + "/stderr.txt")
        self.assertEqual(self.proc.returncode, 0, err)
        return err, presented

    def test_the_readme_steps_start_https(self):
        with open(os.path.join(REPOSITORY, "README.md")) as f:
            readme = f.read()
        commands = re.findall(r"^ +(openssl req .*)$", readme, re.M)
        self.assertEqual(len(commands), 1, "the README gives one openssl line")
        words = shlex.split(commands[0])
        key_file, cert_file = words[words.index("-keyout") + 1], words[words.index("-out") + 1]
        here = self.tmp.name + "/"
        home = here + "tellar-home"
        os.makedirs(home)
        admin, ftp, web, self.secure = (free_port() for _ in range(4))
        write_admin_section(home, admin, [ftp, web, self.secure])

        err, presented = self.run_until_https_said(home)
        self.assertIsNone(presented)
        https_lines = [l for l in err.splitlines() if "port %d" % self.secure in l]
        self.assertEqual(https_lines, ['HTTP server Default: cannot listen on 127.0.0.1 port %d (HTTPS): no certificate '
                                       'file set ("CertFile" in section "EncryptionSettings")' % self.secure])

        made = subprocess.run(words, cwd=here, capture_output=True, timeout=120)
        self.assertEqual(made.returncode, 0, made.stderr)
        path = os.path.join(home, "PelliforServer.ini")
        with open(path, encoding="latin-1", newline="") as f:
            text = f.read()
        self.assertIn("[EncryptionSettings]\r\nCertFile=\r\nPrivateKey=\r\n", text)
        text = _set_key(text, "EncryptionSettings", "CertFile", here + cert_file)
        text = _set_key(text, "EncryptionSettings", "PrivateKey", here + key_file)
        with open(path, "w", encoding="latin-1", newline="") as f:
            f.write(text)

        err, presented = self.run_until_https_said(home)
        self.assertIn("HTTP server Default: listening on 127.0.0.1 port %d (HTTPS)" % self.secure, err)
        with open(here + cert_file) as f:
            self.assertEqual(ssl.PEM_cert_to_DER_cert(presented), ssl.PEM_cert_to_DER_cert(f.read()))
        self.assertEqual(read_ini(path).get("ServerData", "RunSecureWebServerNextTime"), "1")


if __name__ == "__main__":
    unittest.main(verbosity=2)
