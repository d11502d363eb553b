"""A real TellarEngine with only its administration server, in a temporary
program folder, and the requests of the administration protocol built from
the vocabulary in common/PLTypeList.cpp (the one list both programs compile),
so a request carries exactly the fields of its word."""

import os
import re
import signal
import socket
import subprocess
import tempfile
import time
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

from ftp_engine import START_TIMEOUT, TIMEOUT, free_port, make_certificate, read_ini, write_ini
from web_engine import exchange

HERE = os.path.dirname(os.path.abspath(__file__))
VOCABULARY = os.path.join(HERE, "..", "..", "common", "PLTypeList.cpp")


def _fields(text):
    if text == "std::nullopt":
        return None
    return re.findall(r'"([^"]+)"', text)


def load_vocabulary():
    """word -> (request fields or None, reply fields or None)"""
    with open(VOCABULARY, encoding="utf-8") as f:
        source = f.read()
    words = {}
    entry = re.compile(r'\{"([A-Z0-9_]+)",\s*(std::nullopt|Fields\{[^}]*\}),\s*(std::nullopt|Fields\{[^}]*\})\}', re.S)
    for word, request, reply in entry.findall(source):
        words[word] = (_fields(request), _fields(reply))
    return words


WORDS = load_vocabulary()


def request_body(word, user, password, /, wire_word=None, **values):
    """The request document of word with every field of its request list
    (unset ones empty); wire_word is what goes into requestType (another
    letter case, say). The login is positional, so a word may have fields
    named "user" or "password"."""
    fields = WORDS[word][0] or []
    unknown = set(values) - set(fields)
    if unknown:
        raise KeyError("%s has no field %s" % (word, sorted(unknown)))
    data = "".join("<%s>%s</%s>" % (f, escape(str(values.get(f, ""))), f) for f in fields)
    return ('<?xml version="1.0"?><message><type>request</type><adminlogindata><username>%s</username>'
            '<password>%s</password></adminlogindata><requestType>%s</requestType><data>%s</data></message>'
            % (escape(user), escape(password), escape(wire_word or word), data)).encode("utf-8")


def parse_reply(body):
    """(responseType, {field: value})"""
    root = ET.fromstring(body)
    word = root.findtext("responseType") or ""
    data = root.find("data")
    values = {}
    if data is not None:
        for child in data:
            values[child.tag] = child.text or ""
    return word, values


def raw_exchange(port, data, timeout=TIMEOUT):
    """Sends bytes on a fresh connection and reads until the engine closes
    it; answers everything read."""
    return exchange(port, data, timeout=timeout)


def curl(url, body=None, extra=(), timeout=TIMEOUT):
    """curl with the body from stdin; answers (status, headers text, body bytes, run)."""
    with tempfile.TemporaryDirectory() as tmp:
        headers = os.path.join(tmp, "h")
        out = os.path.join(tmp, "b")
        args = ["curl", "-sS", "-o", out, "-D", headers, "--max-time", str(timeout), "-k"]
        if body is not None:
            args += ["--data-binary", "@-", "-H", "Content-Type: text/xml"]
        args += list(extra) + [url]
        run = subprocess.run(args, input=body, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout + 10)
        head, data = "", b""
        if os.path.exists(headers):
            with open(headers, encoding="latin-1") as f:
                head = f.read()
        if os.path.exists(out):
            with open(out, "rb") as f:
                data = f.read()
    match = re.match(r"HTTP/\S+ (\d+)", head)
    return (int(match.group(1)) if match else 0), head, data, run


class AdminEngine:
    """One program folder with the administration server on 127.0.0.1 (plain
    and, with tls, HTTPS with a fresh self-signed certificate) and no FTP or
    HTTP servers, and the engine running from it."""

    def __init__(self, engine, tls=False, users_ini=None):
        self.engine = engine
        self.tmp = tempfile.TemporaryDirectory(prefix="tellar-admin-")
        self.home = self.tmp.name + "/"
        self.port = free_port()
        self.secure_port = free_port()
        self.proc = None
        closed = "http://127.0.0.1:%d/" % free_port()
        admin = [("IP", "127.0.0.1"), ("Port", str(self.port)), ("SecurePort", str(self.secure_port))]
        if tls:
            made = make_certificate(self.home)
            if made is None or made[2].returncode != 0:
                raise RuntimeError("openssl could not make a certificate")
            admin += [("CertFile", made[0]), ("PrivateKey", made[1])]
        write_ini(self.home + "PelliforServer.ini", [
            ("AdminServer", admin),
            ("FTP Servers", [("Count", "0")]),
            ("HTTP Servers", [("Count", "0")]),
            ("ServerData", [("IPGetterDirectoryURL", closed), ("IPGetterFallbackURLList", closed),
                            ("IPGetterURLList", closed), ("ServerFirstRun", "0")]),
        ])
        if users_ini is not None:
            with open(self.home + "AdminServerUsers.ini", "wb") as f:
                f.write(users_ini)

    def url(self, port=None, secure=False):
        return "%s://127.0.0.1:%d/" % ("https" if secure else "http", port or (self.secure_port if secure else self.port))

    def start(self):
        self.proc = subprocess.Popen([self.engine, "--home", self.home], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE)
        self.wait_port(self.port)

    def wait_port(self, port):
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("the engine ended: %r" % (self.proc.stderr.read(),))
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=1):
                    return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("port %d did not open" % port)

    def ask(self, word, user="root", password="", port=None, wire_word=None, **values):
        """Posts one request with curl; answers (status, headers, responseType, fields)."""
        status, head, body, run = curl(self.url(port), request_body(word, user, password, wire_word, **values))
        if status != 200:
            raise AssertionError("HTTP %d: %r %r" % (status, head, run.stderr))
        reply_word, fields = parse_reply(body)
        return status, head, reply_word, fields

    def ini(self, name):
        return read_ini(self.home + name)

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait(TIMEOUT)
        if self.proc and self.proc.stderr:
            self.proc.stderr.close()
        self.proc = None

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(TIMEOUT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(TIMEOUT)
        if self.proc and self.proc.stderr:
            self.proc.stderr.close()
        self.proc = None

    def cleanup(self):
        self.stop()
        self.tmp.cleanup()
