"""The administration protocol against a real engine: curl posts request
documents built from the vocabulary to the plain and TLS listeners of an
engine running in a temporary folder."""

import os
import select
import shutil
import socket
import subprocess
import time
import unittest

from admin_engine import AdminEngine, curl, parse_reply, raw_exchange, request_body
from ftp_engine import TIMEOUT, free_port, read_to_close, scramble, write_ini

ENGINE = os.environ.get("TELLAR_ENGINE", "")
AUTH_ERROR = "Authentication Error; username and/or password wrong."


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def padded(body, size):
    """The request document grown to exactly size bytes by trailing blanks."""
    assert len(body) <= size
    return body + b" " * (size - len(body))


@unittest.skipUnless(ENGINE and shutil.which("curl"), "needs the engine and curl")
class PlainListener(unittest.TestCase):
    def setUp(self):
        self.engine = AdminEngine(ENGINE)
        self.addCleanup(self.engine.cleanup)
        self.engine.start()

    def test_check_connection_in_lower_case(self):
        status, head, word, fields = self.engine.ask("CHECK_CONNECTION", wire_word="check_connection")
        self.assertEqual(word, "CHECK_CONNECTION")
        self.assertEqual(fields, {"result": "true"})
        self.assertIn("Content-Type: application/xml", head)

    def test_wrong_password_after_a_pause(self):
        started = time.monotonic()
        _, _, word, fields = self.engine.ask("CHECK_CONNECTION", password="wrong")
        self.assertGreaterEqual(time.monotonic() - started, 0.9)
        self.assertEqual(word, "ERROR")
        self.assertEqual(fields["errorMessage"], AUTH_ERROR)
        _, _, word, _ = self.engine.ask("CHECK_CONNECTION")
        self.assertEqual(word, "CHECK_CONNECTION")

    def test_get_and_head_are_forbidden(self):
        status, _, _, _ = curl(self.engine.url())
        self.assertEqual(status, 403)
        status, _, _, _ = curl(self.engine.url(), extra=["-I"])
        self.assertEqual(status, 403)
        answer = raw_exchange(self.engine.port, b"HEAD / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        self.assertTrue(answer.startswith(b"HTTP/1.1 403 Forbidden\r\n"), answer)
        self.assertTrue(answer.endswith(b"\r\n\r\n"), "no body after the head of a HEAD answer")

    def test_body_size_limit(self):
        body = request_body("CHECK_CONNECTION", "root", "")
        status, _, data, _ = curl(self.engine.url(), padded(body, 1048576))
        self.assertEqual(status, 200)
        self.assertEqual(parse_reply(data)[0], "CHECK_CONNECTION")
        status, _, _, _ = curl(self.engine.url(), padded(body, 1048577))
        self.assertEqual(status, 413)
        _, _, word, _ = self.engine.ask("CHECK_CONNECTION")
        self.assertEqual(word, "CHECK_CONNECTION", "the engine goes on")

    def test_length_rules(self):
        cases = [
            (b"POST / HTTP/1.1\r\nHost: x\r\n\r\n", b"411"),
            (b"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n", b"501"),
            (b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n", b"400"),
            (b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: ten\r\n\r\n", b"400"),
        ]
        for request, status in cases:
            answer = raw_exchange(self.engine.port, request)
            self.assertTrue(answer.startswith(b"HTTP/1.1 " + status), (request, answer))
        status, _, data, _ = curl(self.engine.url(), b"")
        self.assertEqual(status, 200)
        self.assertEqual(parse_reply(data), ("ERROR", {"errorMessage": "Empty request"}))

    def test_keep_alive_keeps_the_bytes_after_a_body(self):
        one = request_body("CHECK_CONNECTION", "root", "")
        two = request_body("INITIALIZE", "root", "")
        data = b""
        for body, close in ((one, b""), (two, b"Connection: close\r\n")):
            data += b"POST / HTTP/1.1\r\nHost: x\r\n" + close + b"Content-Length: %d\r\n\r\n" % len(body) + body
        answer = raw_exchange(self.engine.port, data)
        self.assertEqual(answer.count(b"HTTP/1.1 200 OK"), 2, answer)
        self.assertIn(b"<responseType>CHECK_CONNECTION</responseType>", answer)
        self.assertIn(b"<responseType>INITIALIZE</responseType>", answer)

    def test_keep_alive_goes_on_after_the_connection_waited_idle(self):
        # Each wait outlasts the second after which an idle connection gives
        # its request's room back; the second word's header is split across
        # one, the third comes whole after another.
        one = request_body("CHECK_CONNECTION", "root", "")
        two = request_body("INITIALIZE", "root", "")
        last = b"POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: %d\r\n\r\n" % len(one) + one
        second = b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % len(two) + two
        with socket.create_connection(("127.0.0.1", self.engine.port), timeout=TIMEOUT) as s:
            s.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % len(one) + one)
            time.sleep(1.5)
            s.sendall(second[:20])
            time.sleep(1.5)
            s.sendall(second[20:])
            time.sleep(1.5)
            s.sendall(last)
            answer = read_to_close(s)
        self.assertEqual(answer.count(b"HTTP/1.1 200 OK"), 3, answer)
        self.assertEqual(answer.count(b"<responseType>CHECK_CONNECTION</responseType>"), 2, answer)
        self.assertIn(b"<responseType>INITIALIZE</responseType>", answer)

    def test_a_body_sent_in_pieces(self):
        body = padded(request_body("CHECK_CONNECTION", "root", ""), 6000)
        status, _, data, _ = curl(self.engine.url(), body, extra=["--limit-rate", "2K"])
        self.assertEqual(status, 200)
        self.assertEqual(parse_reply(data), ("CHECK_CONNECTION", {"result": "true"}))

    def test_words_without_handler(self):
        _, _, word, fields = self.engine.ask("SET_HTTP_ISAPI_FILTERS", serverName="New")
        self.assertEqual((word, fields), ("ERROR", {"errorMessage": "Command Not Defined: SET_HTTP_ISAPI_FILTERS"}))
        status, _, data, _ = curl(self.engine.url(), request_body("CHECK_CONNECTION", "root", "",
                                                                  wire_word="NO_SUCH_WORD"))
        self.assertEqual(parse_reply(data), ("ERROR", {"errorMessage": "Command Not Defined: "}))

    def test_not_xml_is_closed_without_answer(self):
        status, head, data, run = curl(self.engine.url(), b"this is not xml")
        self.assertEqual(status, 0)
        self.assertNotEqual(run.returncode, 0)
        _, _, word, _ = self.engine.ask("CHECK_CONNECTION")
        self.assertEqual(word, "CHECK_CONNECTION")

    def test_move_the_listener_and_survive_a_kill(self):
        engine = self.engine
        new_port = free_port()
        secure_port = free_port()
        _, _, word, fields = engine.ask("CHANGE_ADMIN_SETTINGS", ip="127.0.0.1", listeningPort=str(new_port),
                                        secureServerPort=str(secure_port))
        self.assertEqual((word, fields), ("CHANGE_ADMIN_SETTINGS", {"result": "true"}))
        engine.wait_port(new_port)
        _, _, word, fields = engine.ask("INITIALIZE", port=new_port)
        self.assertEqual(fields["adminServerPort"], str(new_port))
        self.assertEqual(engine.ini("PelliforServer.ini").get("AdminServer", "Port"), str(new_port))

        _, _, word, fields = engine.ask("CHANGE_ADMIN_PASSWORD", port=new_port, adminPassword="n3w secret")
        self.assertEqual((word, fields), ("CHANGE_ADMIN_PASSWORD", {"result": "true"}))
        _, _, word, _ = engine.ask("CHECK_CONNECTION", port=new_port, password="n3w secret")
        self.assertEqual(word, "CHECK_CONNECTION")
        _, _, word, _ = engine.ask("CHANGE_ADMIN_PASSWORD", port=new_port, password="n3w secret", adminPassword="")
        self.assertEqual(word, "WARNING_TYPE")

        engine.kill()
        users = read_bytes(engine.home + "AdminServerUsers.ini")
        self.assertNotIn(b"n3w secret", users)
        self.assertIn(b"root-PasswordHash=pbkdf2-sha256$", users)
        engine.port = new_port
        engine.start()
        _, _, word, fields = engine.ask("CHECK_CONNECTION", password="n3w secret")
        self.assertEqual(word, "CHECK_CONNECTION")
        _, _, word, fields = engine.ask("CHECK_CONNECTION", password="")
        self.assertEqual(fields.get("errorMessage"), AUTH_ERROR)


def seeded_users(paths):
    """alice: delegated, old scrambled password, FTP server Main and the folder paths."""
    lines = ["[Admin Server]", "Users=root,alice", "alice-SuperUser=0", "alice-FTPUserLimit=2",
             "alice-Paths=%s" % paths, "alice-FTPServers=main*1", "alice-HTTPDomains=", "alice-FTPUsers="]
    data = ("\r\n".join(lines) + "\r\n").encode("latin-1")
    return data + b"alice-Password=" + scramble("alice pw") + b"\r\n"


@unittest.skipUnless(ENGINE and shutil.which("curl"), "needs the engine and curl")
class DelegatedAdministrator(unittest.TestCase):
    def setUp(self):
        self.engine = AdminEngine(ENGINE)
        self.addCleanup(self.engine.cleanup)
        home = self.engine.home
        self.ftp = home + "srv/ftp"
        os.makedirs(self.ftp + "/sub")
        os.makedirs(home + "srv/ftp2")
        open(self.ftp + "/file.txt", "w").close()
        with open(home + "AdminServerUsers.ini", "wb") as f:
            f.write(seeded_users(self.ftp))
        # Two FTP servers that stay stopped.
        settings = read_bytes(home + "PelliforServer.ini")
        settings = settings.replace(b"[FTP Servers]\r\nCount=0", b"[FTP Servers]\r\nCount=2\r\n0=Main\r\n1=Test")
        with open(home + "PelliforServer.ini", "wb") as f:
            f.write(settings)
        for name in ("Main", "Test"):
            write_ini(home + "FTP - %s - PLS.ini" % name, [("ServerData", [
                ("Port", str(free_port())), ("UserSetServerIP", "127.0.0.1"), ("ServerFirstRun", "0"),
                ("StartServerOnNextRun", "0")])])
        self.engine.start()

    def test_initialize_as_root_and_as_alice(self):
        _, _, word, root = self.engine.ask("INITIALIZE")
        self.assertEqual(word, "INITIALIZE")
        self.assertEqual(root["adminIsSuper"], "true")
        self.assertEqual(root["ftpServerNameList"], "Test,Main")
        _, _, word, alice = self.engine.ask("INITIALIZE", user="ALICE", password="alice pw")
        self.assertEqual(word, "INITIALIZE")
        self.assertEqual(alice["adminIsSuper"], "false")
        self.assertEqual(alice["ftpServerNameList"], "Main")
        users = read_bytes(self.engine.home + "AdminServerUsers.ini")
        self.assertNotIn(b"alice-Password=", users, "the old password form is taken over and erased")
        _, _, word, fields = self.engine.ask("CHANGE_ADMIN_SETTINGS", user="alice", password="alice pw",
                                             ip="127.0.0.1", listeningPort="1", secureServerPort="2")
        self.assertEqual((word, fields), ("WARNING_TYPE", {"warningMessage": "Authentication Error (must be super admin)"}))

    def test_folder_list_confined_to_paths(self):
        ask = lambda path: self.engine.ask("GET_FOLDER_LIST", user="alice", password="alice pw", path=path,
                                           selectFile="true")[3]
        inside = ask(self.ftp)
        self.assertEqual(inside["result"], "true")
        self.assertEqual(inside["pathList"], self.ftp + "/sub")
        self.assertEqual(inside["fileList"], self.ftp + "/file.txt")
        for outside in ("/etc", self.engine.home + "srv/ftp2", self.ftp + "/../ftp2"):
            reply = ask(outside)
            self.assertEqual(reply["pathList"], "%s/,%s/sub" % (self.ftp, self.ftp), outside)


@unittest.skipUnless(ENGINE and shutil.which("curl") and shutil.which("openssl"), "needs the engine, curl and openssl")
class SecureListener(unittest.TestCase):
    def setUp(self):
        self.engine = AdminEngine(ENGINE, tls=True)
        self.addCleanup(self.engine.cleanup)
        self.engine.start()
        self.engine.wait_port(self.engine.secure_port)

    def handshake(self, version):
        run = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % self.engine.secure_port,
                              version, "-brief"], input=b"", stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             timeout=TIMEOUT)
        return run.returncode, run.stdout.decode("latin-1", "replace")

    def test_versions(self):
        code, text = self.handshake("-tls1_1")
        self.assertNotEqual(code, 0, text)
        for version in ("-tls1_2", "-tls1_3"):
            code, text = self.handshake(version)
            self.assertEqual(code, 0, text)
            self.assertIn("CONNECTION ESTABLISHED", text)

    def test_requests_over_tls(self):
        body = request_body("CHECK_CONNECTION", "root", "")
        for flags in (["--tlsv1.2", "--tls-max", "1.2"], ["--tlsv1.3"]):
            status, head, data, run = curl(self.engine.url(secure=True), body, extra=flags)
            self.assertEqual(status, 200, run.stderr)
            self.assertEqual(parse_reply(data), ("CHECK_CONNECTION", {"result": "true"}))
        status, _, _, _ = curl(self.engine.url(secure=True))
        self.assertEqual(status, 403)


class Attempt:
    """One login posted on its own connection from a loopback address of its
    own (all of 127/8 is this machine); the answer is read on demand."""

    def __init__(self, port, source, user, password):
        body = request_body("CHECK_CONNECTION", user, password)
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT + 35, source_address=(source, 0))
        try:
            self.sock.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: %d\r\n\r\n"
                              % len(body) + body)
        except OSError:
            pass  # refused at once (too many connections of the address): no answer comes
        self.sent = time.monotonic()

    def answered(self):
        """Whether an answer has arrived, without waiting for one."""
        ready, _, _ = select.select([self.sock], [], [], 0)
        return bool(ready)

    def word(self):
        """The reply's responseType, once the engine has closed."""
        data = read_to_close(self.sock)
        self.sock.close()
        self.elapsed = time.monotonic() - self.sent
        head, _, body = data.partition(b"\r\n\r\n")
        return parse_reply(body)[0] if body else ""


@unittest.skipUnless(ENGINE and shutil.which("curl"), "needs the engine and curl")
class LoginPauses(unittest.TestCase):
    """Guessing is slowed per address and per name, not by parallel
    connections; a valid administrator elsewhere is not held up."""

    def setUp(self):
        self.engine = AdminEngine(ENGINE)
        self.addCleanup(self.engine.cleanup)
        self.engine.start()
        for name in ("bob", "carl"):
            _, _, word, fields = self.engine.ask("ADD_ADMIN_USER", adminUsername=name, adminPassword=name + "-pw")
            self.assertEqual((word, fields["result"]), ("ADD_ADMIN_USER", "true"))

    def attempt(self, source, user, password):
        return Attempt(self.engine.port, source, user, password)

    def test_parallel_connections_of_one_address_share_its_pause(self):
        first = self.attempt("127.0.0.2", "bob", "guess-1")
        time.sleep(0.2)
        # Sent while the refusal of the first is still held back: refused
        # without a look at the password, the right one too.
        second = self.attempt("127.0.0.2", "bob", "bob-pw")
        if first.answered():
            self.skipTest("the first refusal came before the second attempt was sent")
        self.assertEqual(first.word(), "ERROR")
        self.assertEqual(second.word(), "ERROR")
        self.assertGreater(second.elapsed, first.elapsed - 0.2, "the second waits longer than the first")
        # Once the pause is over, the right password is let in.
        self.assertEqual(self.attempt("127.0.0.2", "bob", "bob-pw").word(), "CHECK_CONNECTION")

    def test_refusals_do_not_hold_up_an_administrator_elsewhere(self):
        guesses = [self.attempt("127.0.0.3", "bob", "guess-%d" % i) for i in range(40)]
        valid = self.attempt("127.0.0.4", "carl", "carl-pw")
        self.assertEqual(valid.word(), "CHECK_CONNECTION")
        if valid.sent - guesses[0].sent > 0.5:
            # The listener's accept queue overflowed and the client waited
            # to connect: the order below says nothing then.
            self.skipTest("the connections took %.2f s to open" % (valid.sent - guesses[0].sent))
        # Answered before the first refusal's pause was over.
        self.assertFalse(guesses[0].answered(), "the valid login waited for the guesses")
        for guess in guesses:
            guess.sock.close()

    def test_only_a_valid_login_of_the_same_name_clears_its_count(self):
        # A wrong root password, then another administrator's valid login
        # from that address: the next wrong root password waits longer.
        self.assertEqual(self.attempt("127.0.0.5", "root", "wrong").word(), "ERROR")
        self.assertEqual(self.attempt("127.0.0.5", "carl", "carl-pw").word(), "CHECK_CONNECTION")
        again = self.attempt("127.0.0.5", "root", "wrong")
        self.assertEqual(again.word(), "ERROR")
        self.assertGreaterEqual(again.elapsed, 1.9)
        # The name counts from every address ...
        self.assertEqual(self.attempt("127.0.0.6", "bob", "wrong").word(), "ERROR")
        elsewhere = self.attempt("127.0.0.7", "bob", "wrong")
        self.assertEqual(elsewhere.word(), "ERROR")
        self.assertGreaterEqual(elsewhere.elapsed, 1.9)
        # ... but a valid login of it from another address is not paused,
        # and clears its count.
        valid = self.attempt("127.0.0.8", "bob", "bob-pw")
        self.assertEqual(valid.word(), "CHECK_CONNECTION")
        self.assertLess(valid.elapsed, 0.9)
        fresh = self.attempt("127.0.0.9", "bob", "wrong")
        self.assertEqual(fresh.word(), "ERROR")
        self.assertLess(fresh.elapsed, 1.9)


if __name__ == "__main__":
    unittest.main()
