"""Listings and file commands through the real engine: LIST lines, NLST names
and masks, MLSD and MLST facts of a tree with fixed times, the aliases of the
home folder, lftp's view of them, links that lead out of the account's
folders, pipes and dangling links left out of every listing, the replies of
MKD, RMD, DELE, RNFR/RNTO and MDTM, and a folder's listing kept by the cache
until a command changes it."""

import calendar
import ftplib
import os
import re
import select
import shutil
import socket
import tempfile
import time
import unittest

from ftp_engine import Control, EngineHome, run_lftp

ENGINE = os.environ.get("TELLAR_ENGINE", "")
TIMEOUT = 20
OLD = time.mktime((2001, 2, 3, 4, 5, 6, 0, 0, -1))          # local time
RECENT = time.mktime((time.localtime().tm_year, 1, 9, 7, 8, 10, 0, 0, -1))


def utc14(seconds):
    return time.strftime("%Y%m%d%H%M%S", time.gmtime(seconds))


def start_or_fail(test):
    """Starts test.server; a start that fails removes test.tmp and fails the test."""
    try:
        test.server.start()
    except RuntimeError as e:
        test.server.stop()
        test.tmp.cleanup()
        test.fail(str(e))


class FtpListings(unittest.TestCase):
    def setUp(self):
        self.assertTrue(ENGINE and os.path.exists(ENGINE), "TELLAR_ENGINE must name the engine")
        self.tmp = tempfile.TemporaryDirectory(prefix="tellar-ftp-listings-")
        self.home = self.tmp.name + "/"
        self.bob = self.home + "bob/"
        self.music = self.home + "media/music/"
        os.makedirs(self.bob + "pub/sub")
        os.makedirs(self.music)
        self.write(self.bob + "old.txt", b"twelve bytes")
        self.write(self.bob + "new.txt", b"x")
        self.write(self.bob + "pub/a.txt", b"aaa")
        self.write(self.bob + "pub/b.txt", b"bb")
        self.write(self.bob + "pub/c.log", b"c")
        self.write(self.music + "song.mp3", b"la la")
        os.utime(self.bob + "old.txt", (OLD, OLD))
        os.utime(self.bob + "new.txt", (RECENT, RECENT))
        os.utime(self.music, (OLD, OLD))
        self.server = EngineHome(ENGINE, {
            "bob": {"password": "pw", "home": self.bob,
                    "folders": [("gplcmdri", self.bob), ("g-lc---i", self.music)]},
            "ann": {"password": "pw", "home": self.bob, "folders": [("g-lc---i", self.bob)]},
        }, server_data=[("DirectoryCacheEnabled", "1")], home=self.home)
        self.ftp_port = self.server.ftp_port
        start_or_fail(self)

    def tearDown(self):
        self.server.stop()
        self.tmp.cleanup()

    @staticmethod
    def write(path, data):
        with open(path, "wb") as f:
            f.write(data)

    def login(self, user="bob"):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.ftp_port)
        ftp.login(user, "pw")
        return ftp

    def lines(self, ftp, command):
        got = []
        self.assertEqual(ftp.retrlines(command, got.append), "226 File sent ok")
        return got

    # ---- listings ------------------------------------------------------------

    def test_list_lines_with_aliases_first(self):
        ftp = self.login()
        lines = self.lines(ftp, "LIST")
        self.assertEqual(lines[0], "dr--r--r--   1 ftp      ftp            0 Feb 03  2001 >music")
        self.assertTrue(lines[1].startswith("drw-rw-rw-") and lines[1].endswith(" ."), lines[1])
        self.assertTrue(lines[2].endswith(" .."), lines[2])
        self.assertIn("-rw-rw-rw-   1 ftp      ftp            1 Jan 09 07:08 new.txt", lines)
        self.assertIn("-rw-rw-rw-   1 ftp      ftp           12 Feb 03  2001 old.txt", lines)
        self.assertTrue(any(l.startswith("drw-rw-rw-") and l.endswith(" pub") for l in lines), lines)
        # ftplib's dir() reads the same lines; options are ignored.
        seen = []
        ftp.dir("-la", seen.append)
        self.assertEqual(seen, lines)
        # Another account sees its own rights.
        ann = self.login("ann")
        self.assertIn("-r--r--r--   1 ftp      ftp           12 Feb 03  2001 old.txt", self.lines(ann, "LIST"))
        ann.quit()
        ftp.quit()

    def test_names_and_masks(self):
        ftp = self.login()
        self.assertEqual(ftp.nlst(), [">music", ".", "..", "new.txt", "old.txt", "pub"])
        self.assertEqual(ftp.nlst("pub/*.txt"), ["a.txt", "b.txt"])
        ftp.cwd("pub")
        self.assertEqual(ftp.nlst("*.txt"), ["a.txt", "b.txt"])
        self.assertEqual(ftp.nlst("/>mu*"), [">music"])
        with self.assertRaises(ftplib.error_temp) as missing:
            ftp.nlst("*.none")
        self.assertEqual(str(missing.exception), "451 No matching files or folders.")
        ftp.quit()

    def test_machine_listings(self):
        ftp = self.login()
        facts = dict(ftp.mlsd())
        self.assertEqual(facts[">music"]["type"], "dir")
        self.assertEqual(facts[">music"]["perm"], "el")
        self.assertEqual(facts[">music"]["modify"], utc14(OLD))
        self.assertEqual(facts["."]["type"], "cdir")
        self.assertEqual(facts[".."]["type"], "pdir")
        self.assertEqual(facts["pub"]["type"], "dir")
        self.assertEqual(facts["pub"]["perm"], "fdelcmp")
        self.assertEqual(facts["old.txt"], {"size": "12", "type": "file", "perm": "fdrwa",
                                            "create": facts["old.txt"]["create"], "modify": utc14(OLD)})
        self.assertEqual(len(facts["old.txt"]["create"]), 14)
        reply = ftp.sendcmd("MLST old.txt")
        lines = reply.split("\n")
        self.assertEqual(lines[0], "250-Listing old.txt")
        self.assertTrue(lines[1].startswith(" type=file;size=12;perm=fdrwa;create="), lines[1])
        self.assertTrue(lines[1].endswith(";modify=%s; old.txt" % utc14(OLD)), lines[1])
        self.assertEqual(lines[2], "250 END")
        self.assertIn("type=cdir;", ftp.sendcmd("MLST pub/"))
        with self.assertRaises(ftplib.error_perm) as missing:
            ftp.sendcmd("MLST nothing.txt")
        self.assertEqual(str(missing.exception), '550 "nothing.txt": no such file or folder.')
        ann = self.login("ann")
        self.assertEqual(dict(ann.mlsd())["old.txt"]["perm"], "r")
        ann.quit()
        ftp.quit()

    def test_a_folder_named_without_a_slash_lists_its_contents(self):
        ftp = self.login()
        contents = [".", "..", "a.txt", "b.txt", "c.log", "sub"]
        self.assertEqual(ftp.nlst("pub"), contents)
        self.assertEqual(ftp.nlst("pub/"), contents)
        self.assertEqual(sorted(name for name, _ in ftp.mlsd("pub") if name not in (".", "..")),
                         ["a.txt", "b.txt", "c.log", "sub"])
        listed = self.lines(ftp, "LIST pub")
        self.assertTrue(any(line.endswith(" a.txt") for line in listed), listed)
        # A file or a mask still lists what it names; MLST describes the folder.
        self.assertEqual(ftp.nlst("pub/a.txt"), ["a.txt"])
        self.assertIn(" pub", ftp.sendcmd("MLST pub"))
        ftp.quit()
        if shutil.which("lftp"):
            run = run_lftp(self.ftp_port, "bob,pw", "ls pub", timeout=TIMEOUT)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertIn("a.txt", run.stdout.decode())

    def test_lftp_long_listing(self):
        if not shutil.which("lftp"):
            self.skipTest("lftp is not installed")
        run = run_lftp(self.ftp_port, "bob,pw", "cls -l; cls -l pub/", timeout=TIMEOUT)
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = run.stdout.decode().splitlines()
        # lftp reads the machine listing: types, sizes and times of the facts.
        self.assertIn("dr-xr-xr-x        0 Feb  3  2001 >music/", lines)
        self.assertIn("-rw-r--r--       12 Feb  3  2001 old.txt", lines)
        self.assertTrue(any(l.startswith("drwxr-xr-x        0 ") and l.endswith(" pub/") for l in lines), lines)
        self.assertTrue(any(l.startswith("-rw-r--r--        3 ") and l.endswith(" pub/a.txt") for l in lines), lines)
        self.assertFalse(any(l.endswith(" .") or l.endswith(" ..") for l in lines), lines)

    def test_listings_show_only_what_the_account_may_reach(self):
        # Beside the home: a file and a folder no account is granted; in it
        # links to them, to the granted music folder and to a file of the
        # home, a dangling link and a FIFO.
        outside = self.home + "outside/"
        os.makedirs(outside)
        self.write(outside + "secret.txt", b"not yours at all!")
        os.symlink(outside + "secret.txt", self.bob + "away.txt")
        os.symlink(outside, self.bob + "away-dir")
        os.symlink(self.home + "gone.txt", self.bob + "dangling.txt")
        os.mkfifo(self.bob + "pipe")
        os.symlink(self.music + "song.mp3", self.bob + "song-link.mp3")
        os.symlink(self.music, self.bob + "music-link")
        os.symlink(self.bob + "old.txt", self.bob + "near.txt")
        left_out = ["away.txt", "away-dir", "dangling.txt", "pipe"]
        ftp = self.login()
        shown = [">music", ".", "..", "music-link", "near.txt", "new.txt", "old.txt", "pub", "song-link.mp3"]
        self.assertEqual(ftp.nlst(), shown)
        self.assertEqual([line.split()[-1] for line in self.lines(ftp, "LIST")], shown)
        facts = dict(ftp.mlsd())
        self.assertEqual(list(facts), shown)
        # A link shows what it leads to, with the rights of the folder it
        # leads to: the song may be fetched, not replaced.
        self.assertEqual((facts["song-link.mp3"]["type"], facts["song-link.mp3"]["size"],
                          facts["song-link.mp3"]["perm"]), ("file", "5", "r"))
        self.assertEqual((facts["near.txt"]["size"], facts["near.txt"]["perm"]), ("12", "fdrwa"))
        self.assertEqual((facts["music-link"]["type"], facts["music-link"]["perm"]), ("dir", "el"))
        self.assertIn("-r--r--r--   1 ftp      ftp            5 ", [l for l in self.lines(ftp, "LIST")
                                                                    if l.endswith(" song-link.mp3")][0])
        # Named alone or by a mask, a left-out entry is not found either (a
        # folder named lists its contents: not the account's to list).
        for name in left_out:
            with self.subTest(name=name):
                for command in ("NLST", "LIST", "MLSD"):
                    with self.assertRaises(ftplib.error_temp) as missing:
                        self.lines(ftp, command + " " + name)
                    self.assertEqual(str(missing.exception), "451 No permission." if name == "away-dir"
                                     else "451 No matching files or folders.")
        self.assertEqual(ftp.nlst("*.txt"), ["near.txt", "new.txt", "old.txt"])
        for name in ("away.txt", "dangling.txt"):
            with self.assertRaises(ftplib.error_perm):
                ftp.sendcmd("MLST " + name)
        # What the listings show RETR and CWD serve; what they leave out
        # RETR and CWD refuse.
        got = []
        ftp.retrbinary("RETR song-link.mp3", got.append)
        self.assertEqual(b"".join(got), b"la la")
        self.assertTrue(ftp.sendcmd("CWD music-link").startswith("250"))
        ftp.cwd("/")
        for name in ("away.txt", "dangling.txt", "pipe"):
            with self.assertRaises(ftplib.error_perm):
                ftp.retrbinary("RETR " + name, got.append)
        with self.assertRaises(ftplib.error_perm):
            ftp.cwd("away-dir")
        ftp.quit()
        # The music folder is none of ann's: her listing leaves out the links
        # that lead there.
        ann = self.login("ann")
        self.assertEqual(ann.nlst(), [".", "..", "near.txt", "new.txt", "old.txt", "pub"])
        self.assertEqual(dict(ann.mlsd())["near.txt"]["perm"], "r")
        ann.quit()

    # ---- file and folder commands -----------------------------------------------

    def test_file_and_folder_replies(self):
        ftp = self.login()
        self.assertEqual(ftp.sendcmd("MKD made"), '257 "made": folder created.')
        self.assertTrue(os.path.isdir(self.bob + "made"))
        with self.assertRaises(ftplib.error_perm) as again:
            ftp.sendcmd("MKD made")
        self.assertEqual(str(again.exception), '550 "made": File/folder already exists.')
        self.assertEqual(ftp.sendcmd("CWD made"), '250 CWD command successful. "/made/" is current folder.')
        self.assertEqual(ftp.sendcmd("CDUP"), '250 CWD command successful. "/" is current folder.')
        with self.assertRaises(ftplib.error_perm) as nowhere:
            ftp.sendcmd("CWD nowhere")
        self.assertEqual(str(nowhere.exception), "599 No such directory.")
        self.assertEqual(ftp.sendcmd("RMD made"), '250 "made": folder removed.')
        self.assertFalse(os.path.exists(self.bob + "made"))

        self.assertEqual(ftp.sendcmd("MDTM old.txt"), "213 " + utc14(OLD))
        self.assertEqual(ftp.sendcmd("MDTM 20200304050609 new.txt"), "253 Date/time changed OK.")
        self.assertEqual(os.stat(self.bob + "new.txt").st_mtime, time.mktime((2020, 3, 4, 5, 6, 9, 0, 0, -1)))
        self.assertEqual(ftp.sendcmd("MDTM 20200304050609+60 new.txt"), "253 Date/time changed OK.")
        self.assertEqual(os.stat(self.bob + "new.txt").st_mtime, calendar.timegm((2020, 3, 4, 6, 6, 9)))
        with self.assertRaises(ftplib.error_perm) as bad:
            ftp.sendcmd("MDTM 19000101000000 new.txt")
        self.assertEqual(str(bad.exception), "501 Syntax error in MDTM parameter.")

        self.assertEqual(ftp.sendcmd("RNFR new.txt"), "350 File/folder exists, ready for destination name.")
        self.assertEqual(ftp.sendcmd("RNTO old.txt"), '250 File/folder "new.txt" renamed to "old.txt".')
        with open(self.bob + "old.txt", "rb") as f:
            self.assertEqual(f.read(), b"x")
        self.assertFalse(os.path.exists(self.bob + "new.txt"))
        with self.assertRaises(ftplib.error_perm) as gone:
            ftp.sendcmd("RNFR new.txt")
        self.assertEqual(str(gone.exception), '550 "new.txt": no such file or folder.')

        self.assertEqual(ftp.delete("old.txt"), '250 File "old.txt" deleted.')
        with self.assertRaises(ftplib.error_perm) as twice:
            ftp.delete("old.txt")
        self.assertEqual(str(twice.exception), "591 No such file exists.")

        ann = self.login("ann")
        for command, reply in (("MKD x", "595 No permission to create folder."),
                               ("RMD pub", "593 No permission to delete folders."),
                               ("DELE pub/a.txt", "550 No permission to delete files."),
                               ("RNFR pub/a.txt", "592 No permission to rename."),
                               ("MDTM 20200304050608 pub/a.txt", "550 No permission for MDTM.")):
            with self.assertRaises(ftplib.error_perm) as refused:
                ann.sendcmd(command)
            self.assertEqual(str(refused.exception), reply)
        ann.quit()
        ftp.quit()

    def test_folder_listing_is_kept_until_a_command_changes_it(self):
        ftp = self.login()
        ftp.cwd("pub")
        first = self.lines(ftp, "LIST")
        self.assertEqual([l.split()[-1] for l in first], [".", "..", "a.txt", "b.txt", "c.log", "sub"])
        self.assertEqual(self.lines(ftp, "LIST"), first)
        self.assertEqual(ftp.delete("a.txt"), '250 File "a.txt" deleted.')
        self.assertEqual([l.split()[-1] for l in self.lines(ftp, "LIST")], [".", "..", "b.txt", "c.log", "sub"])
        ftp.rename("b.txt", "d.txt")
        self.assertEqual([l.split()[-1] for l in self.lines(ftp, "LIST")], [".", "..", "c.log", "d.txt", "sub"])
        ftp.mkd("e")
        self.assertEqual(ftp.nlst(), [".", "..", "c.log", "d.txt", "e", "sub"])
        ftp.rmd("e")
        self.assertEqual(ftp.nlst(), [".", "..", "c.log", "d.txt", "sub"])
        ftp.quit()


class LongListing(unittest.TestCase):
    """A listing of a big folder is built away from the session loop: with
    one loop for every session, another session is answered while it is
    being built, and the listing's own session waits with its next command."""

    FILES = 30000

    def setUp(self):
        self.assertTrue(ENGINE and os.path.exists(ENGINE), "TELLAR_ENGINE must name the engine")
        self.tmp = tempfile.TemporaryDirectory(prefix="tellar-ftp-long-listing-")
        self.bob = self.tmp.name + "/bob/"
        os.makedirs(self.bob + "big")
        for n in range(self.FILES):
            os.close(os.open(self.bob + "big/file%05d.dat" % n, os.O_CREAT | os.O_WRONLY, 0o644))
        self.server = EngineHome(ENGINE, {
            "bob": {"password": "pw", "home": self.bob, "folders": [("gplcmdri", self.bob)]},
        }, server_data=[("SessionLoops", "1"), ("DirectoryCacheEnabled", "0")], home=self.tmp.name)
        start_or_fail(self)

    tearDown = FtpListings.tearDown

    def test_another_session_is_answered_while_a_big_listing_is_built(self):
        port = self.server.ftp_port
        lister, other = Control(port, timeout=60), Control(port, timeout=60)
        lister.login_as("bob", "pw")
        other.login_as("bob", "pw")
        pasv = lister.cmd("PASV")
        numbers = [int(n) for n in re.search(r"\((\d+(?:,\d+){5})\)", pasv).group(1).split(",")]
        data = socket.create_connection(("127.0.0.1", numbers[4] * 256 + numbers[5]), timeout=60)
        # The listing's NOOP is read only once its listing has been answered.
        lister.send(b"MLSD big\r\nNOOP\r\n")
        other.send("NOOP")
        self.assertTrue(other.reply().startswith("200"))
        # Answered while the listing was still being built: its "150" is not
        # there yet (it went out first when the loop built it in place).
        ready, _, _ = select.select([lister.sock], [], [], 0)
        self.assertEqual(ready, [], "the other session waited for the listing")
        self.assertTrue(lister.reply().startswith("150"))
        chunks = []
        while True:
            chunk = data.recv(1 << 20)
            if not chunk:
                break
            chunks.append(chunk)
        data.close()
        lines = b"".join(chunks).split(b"\r\n")[:-1]
        self.assertEqual(len(lines), self.FILES + 2)  # with "." and ".."
        self.assertTrue(lines[-1].endswith(b"; file%05d.dat" % (self.FILES - 1)), lines[-1])
        replies = sorted(lister.reply()[:3] for _ in range(2))
        self.assertEqual(replies, ["200", "226"])
        lister.close()
        other.close()


if __name__ == "__main__":
    unittest.main()
