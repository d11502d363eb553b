"""A real TellarEngine whose default site lets Guest manage files: the home
folder PLRoot/ with every right, its subfolder ro/ (a folder of its own)
with download and listing only, further folders of their own with the
rights the test gives Guest there, Guest's quota and the listing look as
the test asks. The engine runs once to write its first-run settings, which are
then changed and read by the second start."""

import os
import re

from ftp_engine import free_port
from web_engine import WebEngineHome, wait_for


def _set_key(text, section, key, value):
    """The INI text with key of section set to value (added when missing)."""
    head = "[" + section + "]\r\n"
    start = text.index(head) + len(head)
    end = text.find("\r\n[", start)
    end = len(text) if end < 0 else end + 2
    body = text[start:end]
    line = re.compile("^" + re.escape(key) + "=.*$", re.M)
    if line.search(body):
        body = line.sub(lambda m: key + "=" + value, body, count=1)
    else:
        body = body.rstrip("\r\n") + "\r\n" + key + "=" + value + "\r\n"
    return text[:start] + body + text[end:]


class FilesSite:
    def __init__(self, engine, quota=0, look=None, tls=None, folders=None):
        """tls: (certificate path, key path) to run the TLS port too;
        folders: {name: Guest's rights there} for further subfolders."""
        self.port = free_port()
        self.tls_port = free_port()
        server = {"plain": self.port, "tls": self.tls_port,
                  "server_data": [("RunSecureWebServerNextTime", "1" if tls else "0")]}
        if tls:
            server["encryption"] = [("CertFile", tls[0]), ("PrivateKey", tls[1])]
        self.web = WebEngineHome(engine, {"Default": server})
        ports = [self.port, self.tls_port] if tls else [self.port]
        self.web.start(ports)
        self.root = self.web.home + "PLRoot/"
        if not wait_for(lambda: os.path.isdir(self.root)):
            raise RuntimeError("no home folder")
        self.web.stop()
        os.makedirs(self.root + "ro", exist_ok=True)
        path = self.web.home + "PelliforServer.ini"
        with open(path, "r", encoding="latin-1", newline="") as f:
            text = f.read()
        ro = self.root + "ro/"
        folders = dict(folders or {})
        text = _set_key(text, "HTTPServerData", "PathsCount", str(2 + len(folders)))
        text = _set_key(text, "HTTPServerData", "PathData1", "--" + ro + "*Guest?|*")
        for number, (name, rights) in enumerate(sorted(folders.items()), 2):
            folder = self.root + name + "/"
            os.makedirs(folder, exist_ok=True)
            text = _set_key(text, "HTTPServerData", "PathData%d" % number, "--" + folder + "*Guest?|*")
            text += ("[HTTPServerData|" + folder + "]\r\nUserCount=1\r\nUser0=Guest*u\r\nGuest*u=" + rights +
                     "\r\n")
        text = _set_key(text, "HTTPServerData|" + self.root, "Guest*u", "uddmrilh")
        for key, value in (look or {}).items():
            text = _set_key(text, "HTTPServerData", key, value)
        text += "[HTTPServerData|" + ro + "]\r\nUserCount=1\r\nUser0=Guest*u\r\nGuest*u=--d--il-\r\n"
        with open(path, "w", encoding="latin-1", newline="") as f:
            f.write(text)
        accounts = self.web.home + "HTTP - Default - usersgroups.ini"
        with open(accounts, "r", encoding="latin-1", newline="") as f:
            text = f.read()
        text = _set_key(text, "Guest", "Maximum Quota", str(quota))
        with open(accounts, "w", encoding="latin-1", newline="") as f:
            f.write(text)
        self.web.start(ports)

    def url(self, path="/"):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def cleanup(self):
        self.web.cleanup()
