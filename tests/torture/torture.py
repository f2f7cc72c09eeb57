#!/usr/bin/env python3
"""Kills quorvel-cli at random moments of its runs and undos over a real Maildir and checks that no
mail is ever lost.

For every action a fresh copy of a generated store (a few thousand mails, known groups of copies in
three folders and a Trash) is run with `quorvel-cli run`, killed with SIGKILL at seeded random
moments, checked after every kill, and then run to completion; its final state must equal that of an
uninterrupted run on another fresh copy. Undo is tortured the same way: a finished run (and a run cut
short by a kill) is undone with kills in between, then undone to completion, and the store must be
as it was before the run.

Checks after every kill:
  - every distinct mail (its body and Message-ID) is still in the store, its Trash or its target;
  - every file in cur/ and new/ is a whole mail that was there before (nothing half-written);
  - in every group of copies that lost a copy, the kept copy (the oldest) is still in its folder.

The schedule is printed; `--replay ACTION:MS,MS,...` runs one cycle with exactly those delays.
`--imap` does the same over an account on a throwaway Dovecot on 127.0.0.1 (TLS with a CA made at
start, one passwd-file user per fresh copy of the store, loaded into its Maildir before the first
login): besides the program, the server's imap processes are SIGKILLed at seeded moments of a run
and of an undo (`--replay-server ACTION:MS,...` replays one such run). The server's state is read
with doveadm, never through the program's own store; a message marked \\Deleted counts as gone, and
the final state compares contents and flags, not UIDs.
`--concurrency N` runs instead beside a second process that does what a mail client does (marks,
delivers and deletes mails in the same folders), and starts two runs of one task on one store at once.
Exit status 0 when every check held, 1 otherwise.
"""

import argparse
import collections
import grp
import hashlib
import json
import os
import pwd
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

STORE_NAME = "Mailbox"
FOLDERS = ["", ".Work", ".Archive"]  # searched: Inbox, Work, Archive
TRASH = ".Trash"
TARGET = ".Duplicates"
FOLDER_NAMES = {"": "Inbox", ".Work": "Work", ".Archive": "Archive"}

# name: (cli action, whether it removes copies from the searched folders)
ACTIONS = {
    "delete": ("delete", True),
    "expire": ("expire", False),
    "trash": ("trash", True),
    "flag": ("flag", False),
    "copy": ("copy", False),
    "move": ("move", True),
    "trash-across": ("trash", True),
}

MODES = {
    # kills: per run cycle; target: kills in all (cycles go round the actions until it is reached);
    # distinct mails and the share of them that have copies.
    "short": dict(kills=2, target=0, undo_cycles=1, undo_kills=2, distinct=1000, copy_rate=0.04,
                  actions=list(ACTIONS), undo_actions=["delete", "move"]),
    "long": dict(kills=4, target=1000, undo_cycles=4, undo_kills=4, distinct=2000, copy_rate=0.04,
                 actions=list(ACTIONS), undo_actions=list(ACTIONS)),
}
# Over IMAP every step is a command to a server: fewer mails, more of them with copies, and in the
# short mode the actions that take each way a change reaches the server (expunge, a rewrite stored
# anew, MOVE to the Trash across folders, MOVE to a folder made by the run under undo).
IMAP_MODES = {
    "short": dict(MODES["short"], distinct=100, copy_rate=0.15, kills=1, server_kills=2, undo_kills=1,
                  actions=["delete", "flag", "trash-across"], undo_actions=["move"]),
    "long": dict(MODES["long"], distinct=400, copy_rate=0.15, server_kills=4, target=200, undo_cycles=2),
}


class Failure(Exception):
    pass


def log(*args):
    print(*args, flush=True)


# ---------------------------------------------------------------- the store

def split_mail(data):
    """Returns (header block, body) of a mail file's bytes, or None when it has no blank line."""
    for sep in (b"\r\n\r\n", b"\n\n"):
        at = data.find(sep)
        if at >= 0:
            return data[:at], data[at + len(sep):]
    return None


def header_value(block, name):
    lname = name.lower().encode() + b":"
    for line in block.split(b"\n"):
        if line.lower().startswith(lname):
            return line[len(lname):].strip().decode("latin-1")
    return ""


def mail_key(data):
    """The identity of a mail: a hash of its body and its Message-ID; None for a broken file."""
    parts = split_mail(data)
    if parts is None:
        return None
    block, body = parts
    return hashlib.sha256(header_value(block, "Message-ID").encode() + b"\0" + body).hexdigest()[:24]


def flags_of(name, subdir):
    if ":2," in name:
        return "".join(sorted(name.split(":2,", 1)[1]))
    return "" if subdir == "new" else "?"


def generate_store(root, distinct, copy_rate, rng):
    """Writes a Maildir++ store of `distinct` mails with groups of copies; returns its file count."""
    for folder in FOLDERS + [TRASH]:
        for sub in ("cur", "new", "tmp"):
            os.makedirs(os.path.join(root, folder, sub), exist_ok=True)
    words = ("report budget meeting lunch invoice build release patch holiday train ticket offer "
             "draft review contract minutes agenda photo backup server ").split()
    stamp = 1600000000
    count = 0
    for i in range(distinct):
        subject = " ".join(rng.choice(words) for _ in range(rng.randint(2, 6))) + " #%d" % (i % 400)
        sender = "user%d@example.org" % rng.randint(1, 60)
        size = rng.choice([1, 1, 1, 2, 4, 16, 60])
        body = "\n".join("%s line %d of mail %d %s" % (subject, n, i, rng.choice(words)) for n in range(size * 8))
        msgid = "<m%d.%d@example.org>" % (i, rng.randint(0, 10**9))
        # Most mails are single; a few have copies, within one folder or across two.
        copies = rng.choice([2, 2, 3, 4]) if rng.random() < copy_rate else 1
        home = rng.choice(FOLDERS)
        places = [home] * copies
        if copies > 1 and rng.random() < 0.25:
            places[-1] = rng.choice([f for f in FOLDERS if f != home])
        if rng.random() < 0.03:
            places.append(TRASH)  # a copy already in the Trash
        variants = [body]
        if copies > 1 and rng.random() < 0.05:
            # Same subject, sender and Message-ID, another body: not a copy; must never be removed.
            variants.append(body + "\nP.S. one more line\n")
        for v, text in enumerate(variants):
            for place in places:
                stamp += rng.randint(1, 90)
                head = ("From: Sender %d <%s>\nTo: Ann <ann@example.org>\nDate: %s\nMessage-ID: %s\n"
                        "Subject: %s\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n" %
                        (i % 60, sender, time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(stamp)),
                         msgid, subject))
                data = (head + "\n" + text + "\n").encode()
                if rng.random() < 0.1:
                    sub, name = "new", "%d.M%dP%d.torture" % (stamp, count, v)
                else:
                    flags = "".join(f for f in "FRS" if rng.random() < (0.6 if f == "S" else 0.15))
                    sub, name = "cur", "%d.M%dP%d.torture:2,%s" % (stamp, count, v, flags)
                path = os.path.join(root, place, sub, name)
                with open(path, "wb") as out:
                    out.write(data)
                os.utime(path, (stamp, stamp))
                count += 1
    return count


def scan(root):
    """Every mail file under cur/ and new/ of every folder: a list of dicts."""
    files = []
    folders = [""] + sorted(f for f in os.listdir(root) if f.startswith(".") and os.path.isdir(os.path.join(root, f)))
    for folder in folders:
        path = os.path.join(root, folder)
        for sub in ("cur", "new"):
            d = os.path.join(path, sub)
            if not os.path.isdir(d):
                continue
            for name in os.listdir(d):
                full = os.path.join(d, name)
                st = os.lstat(full)
                with open(full, "rb") as f:
                    data = f.read()
                parts = split_mail(data)
                files.append(dict(folder=folder, sub=sub, name=name, path=full, mtime=int(st.st_mtime),
                                  key=mail_key(data), whole=hashlib.sha256(data).hexdigest()[:24],
                                  flags=flags_of(name, sub),
                                  marks=tuple(h for h in ("X-Message-Flag", "Expiry-Date")
                                              if parts and header_value(parts[0], h))))
    return files


class Baseline:
    """What the pristine store holds: the checks compare every later state with it."""

    def __init__(self, files, across):
        self.keys = {f["key"] for f in files}
        self.by_group = collections.defaultdict(list)  # (folder or "*", key) -> files
        for f in files:
            if f["folder"] in FOLDERS:
                self.by_group[("*" if across else f["folder"], f["key"])].append(f)
        self.across = across

    def check(self, files, what):
        """Raises Failure when a mail is lost, a file is half-written or a kept copy is gone."""
        problems = []
        present = collections.Counter()
        # A message marked \Deleted on a server is as good as gone: any client may expunge it.
        files = [f for f in files if not f.get("deleted")]
        for f in files:
            if f["key"] is None or f["key"] not in self.keys:
                problems.append("half-written or unknown file %s/%s/%s" % (f["folder"], f["sub"], f["name"]))
            present[f["key"]] += 1
        lost = self.keys - set(present)
        for key in sorted(lost):
            problems.append("mail lost: %s" % key)
        now = collections.defaultdict(list)
        for f in files:
            if f["folder"] in FOLDERS:
                now[("*" if self.across else f["folder"], f["key"])].append(f)
        for group, originals in self.by_group.items():
            if len(originals) < 2 or len(now.get(group, [])) >= len(originals):
                continue
            # Within a folder the oldest copy is kept; across folders the one in the folder searched first.
            kept = min(originals, key=lambda f: (FOLDERS.index(f["folder"]) if self.across else 0, f["mtime"], f["name"]))
            if not any(f["mtime"] == kept["mtime"] and (self.across or f["folder"] == kept["folder"])
                       for f in now.get(group, [])):
                problems.append("copy removed but kept copy gone: group %s (kept %s/%s)" %
                                (group, kept["folder"], kept["name"]))
        if problems:
            raise Failure("%s: %d problem(s)\n  %s" % (what, len(problems), "\n  ".join(problems[:20])))


def state(files, whole=False):
    """A store's state without file names: a multiset of (folder, content, flags[, header marks]).
    A message marked \\Deleted on a server is left out: every client shows it as deleted, and a run
    cut short between marking and expunging it cannot tell it from one the user marked (expunging
    that too would be wrong)."""
    files = [f for f in files if not f.get("deleted")]
    if whole:
        return collections.Counter((f["folder"], f["whole"], f["flags"]) for f in files)
    return collections.Counter((f["folder"], f["key"], f["flags"], f["marks"]) for f in files)


def extra_copies(a, b):
    """How many more copies of a mail state a holds than state b, whatever their folders and flags."""
    more = collections.Counter()
    for item, n in a.items():
        more[item[1]] += n
    for item, n in b.items():
        more[item[1]] -= n
    return sum(n for n in more.values() if n > 0)


def diff(a, b):
    lines = []
    for item in sorted(set(a) | set(b)):
        if a[item] != b[item]:
            lines.append("  %r: %d vs %d" % (item, a[item], b[item]))
    return "\n".join(lines[:20]) + ("\n  ..." if len(lines) > 20 else "")


# ---------------------------------------------------------------- an IMAP server

DOVECOT = "/usr/sbin/dovecot"
DOVEADM = "/usr/bin/doveadm"
IMAP_SYSTEM_FLAGS = {"\\Seen": "S", "\\Flagged": "F", "\\Answered": "R", "\\Draft": "D", "\\Deleted": "T"}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Dovecot:
    """A throwaway Dovecot on 127.0.0.1 (implicit TLS, a CA made here) with one passwd-file user per
    world, each a copy of the generated store in its Maildir; read back with doveadm, never through
    the program's own store."""

    PASSWORD = "torture-password"

    def __init__(self, work, users):
        self.dir = os.path.join(work, "dovecot")
        os.makedirs(self.dir)
        # Its sockets live in base_dir, whose path must stay short.
        self.run_dir = tempfile.mkdtemp(prefix="qtd")
        self.conf = os.path.join(self.dir, "dovecot.conf")
        self.passwd = os.path.join(self.dir, "passwd")
        if os.geteuid() == 0:  # its login processes refuse to run as root
            self.user, self.group = "nobody", "nogroup"
            self.uid, self.gid = pwd.getpwnam("nobody").pw_uid, grp.getgrnam("nogroup").gr_gid
        else:
            self.uid, self.gid = os.geteuid(), os.getegid()
            self.user, self.group = pwd.getpwuid(self.uid).pw_name, grp.getgrgid(self.gid).gr_name
        self.plain_port = free_port()
        self.tls_port = free_port()
        while self.tls_port == self.plain_port:
            self.tls_port = free_port()
        self.make_certificates()
        # Every account is there before the start: a passwd-file changed within the second it was
        # read may not be read again.
        with open(self.passwd, "w") as f:
            for name in users:
                f.write("%s:{PLAIN}%s::::::\n" % (name, self.PASSWORD))
        self.users = set(users)
        with open(self.conf, "w") as f:
            f.write(self.configuration())
        self.master = None

    def make_certificates(self):
        c = os.path.join(self.dir, "certs")
        os.makedirs(c)
        with open(os.path.join(c, "ca.tmpl"), "w") as f:
            f.write('cn = "Quorvel Torture CA"\nca\ncert_signing_key\nexpiration_days = 3\n')
        with open(os.path.join(c, "server.tmpl"), "w") as f:
            f.write('cn = "localhost"\ndns_name = "localhost"\nip_address = "127.0.0.1"\ntls_www_server\n'
                    'signing_key\nencryption_key\nexpiration_days = 3\n')
        quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        for key in ("ca.key", "server.key"):
            subprocess.run(["certtool", "--generate-privkey", "--key-type=ecdsa", "--outfile",
                            os.path.join(c, key)], **quiet)
        subprocess.run(["certtool", "--generate-self-signed", "--load-privkey", os.path.join(c, "ca.key"),
                        "--template", os.path.join(c, "ca.tmpl"), "--outfile", os.path.join(c, "ca.pem")], **quiet)
        subprocess.run(["certtool", "--generate-certificate", "--load-privkey", os.path.join(c, "server.key"),
                        "--load-ca-certificate", os.path.join(c, "ca.pem"), "--load-ca-privkey",
                        os.path.join(c, "ca.key"), "--template", os.path.join(c, "server.tmpl"),
                        "--outfile", os.path.join(c, "server.pem")], **quiet)
        self.ca_file = os.path.join(c, "ca.pem")

    def configuration(self):
        d = self.dir
        return """base_dir = {run}
state_dir = {d}/state
log_path = {d}/dovecot.log
instance_name = quorvel-torture-{plain}
protocols = imap
listen = 127.0.0.1
ssl = yes
ssl_cert = <{d}/certs/server.pem
ssl_key = <{d}/certs/server.key
disable_plaintext_auth = no
auth_mechanisms = plain login
login_trusted_networks =
default_login_user = {user}
default_internal_user = {user}
default_internal_group = {group}
first_valid_uid = {uid}
first_valid_gid = {gid}
mail_uid = {uid}
mail_gid = {gid}
mail_location = maildir:~/Maildir
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {d}/passwd
}}
userdb {{
  driver = static
  args = uid={uid} gid={gid} home={d}/mail/%u
}}
namespace inbox {{
  inbox = yes
  separator = /
  mailbox Trash {{
    special_use = \\Trash
  }}
}}
service imap-login {{
  inet_listener imap {{
    address = 127.0.0.1
    port = {plain}
  }}
  inet_listener imaps {{
    address = 127.0.0.1
    port = {tls}
    ssl = yes
  }}
}}
service anvil {{
  client_limit = 1000
}}
service pop3-login {{
  inet_listener pop3 {{
    port = 0
  }}
  inet_listener pop3s {{
    port = 0
  }}
}}
service submission-login {{
  inet_listener submission {{
    port = 0
  }}
}}
""".format(run=self.run_dir, d=d, plain=self.plain_port, tls=self.tls_port, user=self.user,
           group=self.group, uid=self.uid, gid=self.gid)

    def give(self, path):
        """The server's user owns what it serves (the harness, root or not, can still read it)."""
        if os.geteuid() != 0:
            return
        os.chown(path, self.uid, self.gid)
        for top, dirs, files in os.walk(path):
            for name in dirs + files:
                os.lchown(os.path.join(top, name), self.uid, self.gid)

    def start(self):
        self.give(self.dir)
        os.chmod(self.run_dir, 0o755)
        # Its daemon keeps whatever output it was given open: never the harness's own.
        subprocess.run([DOVECOT, "-c", self.conf], check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                if not self.master:
                    with open(os.path.join(self.run_dir, "master.pid")) as f:
                        self.master = int(f.read())
                with socket.create_connection(("127.0.0.1", self.plain_port), timeout=2) as s:
                    if s.recv(4) == b"* OK":
                        return
            except (OSError, ValueError):
                pass
            time.sleep(0.1)
        raise Failure("the IMAP server sent no greeting; its log:\n%s" % self.log()[-2000:])

    def stop(self):
        if self.master:
            try:
                os.kill(self.master, signal.SIGTERM)
                for _ in range(100):
                    os.kill(self.master, 0)
                    time.sleep(0.05)
                os.kill(self.master, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.master = None
        shutil.rmtree(self.run_dir, ignore_errors=True)

    def log(self):
        try:
            with open(os.path.join(self.dir, "dovecot.log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def add_user(self, name, maildir):
        """A new account whose Maildir is a copy of `maildir`."""
        home = os.path.join(self.dir, "mail", name)
        shutil.rmtree(home, ignore_errors=True)
        os.makedirs(home)
        shutil.copytree(maildir, os.path.join(home, "Maildir"), copy_function=shutil.copy2)
        self.give(home)
        if name not in self.users:
            self.users.add(name)
            with open(self.passwd, "a") as f:
                f.write("%s:{PLAIN}%s::::::\n" % (name, self.PASSWORD))
        return home

    def remove_user(self, name):
        shutil.rmtree(os.path.join(self.dir, "mail", name), ignore_errors=True)

    def imap_pids(self):
        """The imap processes of this server (the master starts new ones for new connections)."""
        if not self.master:
            return []
        out = subprocess.run(["pgrep", "-P", str(self.master), "-x", "imap"], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True).stdout
        return [int(x) for x in out.split()]

    def kill_imap(self):
        """SIGKILLs every imap process of this server; returns how many there were."""
        n = 0
        for pid in self.imap_pids():
            try:
                os.kill(pid, signal.SIGKILL)
                n += 1
            except ProcessLookupError:
                pass
        return n

    def scan(self, name):
        """Every message of the account as the server holds it: dicts as scan() makes for files.
        A message marked \\Deleted counts as gone for the checks (any client may expunge it)."""
        p = subprocess.run([DOVEADM, "-c", self.conf, "-f", "json", "fetch", "-u", name,
                            "mailbox date.received flags text", "all"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
        if p.returncode != 0:
            raise Failure("doveadm fetch for %s failed: %s" % (name, p.stderr.decode(errors="replace")))
        files = []
        for m in json.loads(p.stdout or b"[]"):
            data = m["text"].encode("utf-8", "surrogateescape").replace(b"\r\n", b"\n")
            flags = [f for f in m["flags"].split() if f != "\\Recent"]
            mailbox = m["mailbox"]
            folder = "" if mailbox == "INBOX" else "." + mailbox.replace("/", ".")
            parts = split_mail(data)
            files.append(dict(folder=folder, sub="cur", name="%s %s" % (mailbox, m["date.received"]),
                              path=None, mtime=m["date.received"], key=mail_key(data),
                              whole=hashlib.sha256(data).hexdigest()[:24],
                              flags="".join(sorted(IMAP_SYSTEM_FLAGS.get(f, f) for f in flags)),
                              deleted="\\Deleted" in flags,
                              marks=tuple(h for h in ("X-Message-Flag", "Expiry-Date")
                                          if parts and header_value(parts[0], h))))
        return files


# ---------------------------------------------------------------- a mail client at the same time

def client_main(store, stop_file, log_file, seed):
    """Does what a mail client does in the searched folders until `stop_file` exists: marks mails
    forwarded (the P flag, which no action sets or clears) by renaming them, moves new mails to cur/,
    delivers new mails and deletes some of those again. Logs each change that took effect."""
    rng = random.Random(seed)
    with open(os.path.join(os.path.dirname(stop_file), "targets.json")) as f:
        targets = json.load(f)
    added = []
    n = 0
    with open(log_file, "a") as out:
        def note(**what):
            out.write(json.dumps(what) + "\n")
            out.flush()
        while not os.path.exists(stop_file):
            folder = os.path.join(store, rng.choice(FOLDERS))
            roll = rng.random()
            try:
                if roll < 0.75:
                    sub = "new" if rng.random() < 0.2 else "cur"
                    if targets and rng.random() < 0.8:
                        # Mostly the copies a run is about to act on, where a change can race it.
                        place, base = rng.choice(targets)
                        folder = os.path.join(store, place)
                        names = [n for sub in ("cur", "new") for n in os.listdir(os.path.join(folder, sub))
                                 if n.split(":2,", 1)[0] == base]
                        sub = "cur" if names and os.path.exists(os.path.join(folder, "cur", names[0])) else "new"
                    else:
                        names = os.listdir(os.path.join(folder, sub))
                    if not names:
                        continue
                    name = rng.choice(names)
                    old = os.path.join(folder, sub, name)
                    with open(old, "rb") as f:
                        key = mail_key(f.read())
                    if sub == "new":
                        new, op = os.path.join(folder, "cur", name + ":2,S"), "seen"
                    elif "P" in name.split(":2,", 1)[-1] or ":2," not in name:
                        continue
                    else:
                        base, flags = name.split(":2,", 1)
                        new, op = os.path.join(folder, "cur", base + ":2," + "".join(sorted(flags + "P"))), "P"
                    os.rename(old, new)
                    note(op=op, key=key)
                elif roll < 0.9 or not added:
                    n += 1
                    data = ("From: Client <client@example.org>\nTo: Ann <ann@example.org>\n"
                            "Date: Mon, 01 Jan 2024 10:00:00 +0000\nMessage-ID: <client%d.%d@example.org>\n"
                            "Subject: delivered while a run goes on %d\n\nBody %d\n" % (seed, n, n, n)).encode()
                    name = "%d.C%dQ%d.client" % (time.time(), n, seed)
                    tmp = os.path.join(folder, "tmp", name)
                    with open(tmp, "wb") as f:
                        f.write(data)
                        f.flush()
                        os.fsync(f.fileno())
                    note(op="add", key=mail_key(data))
                    os.rename(tmp, os.path.join(folder, "new", name))
                    added.append((os.path.join(folder, "new", name), mail_key(data)))
                else:
                    path, key = added.pop(rng.randrange(len(added)))
                    os.unlink(path)
                    note(op="del", key=key)
            except FileNotFoundError:
                pass  # the run moved it first
            time.sleep(rng.uniform(0, 0.01))


# ---------------------------------------------------------------- running the program

class World:
    """A fresh copy of the pristine store with its own profile, state and cache."""

    def __init__(self, harness, name):
        self.h = harness
        self.dir = os.path.join(harness.work, "worlds", name)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        self.profile = os.path.join(self.dir, "profile.ini")
        self.server = harness.server
        if self.server:
            # An account of its own on the one server.
            self.user = "".join(c for c in name if c.isalnum() or c in "-_")
            self.store = os.path.join(self.server.add_user(self.user, harness.pristine), "Maildir")
            with open(self.profile, "w") as f:
                f.write("[store1]\nname=%s\ntype=imap\nhost=localhost\nport=%d\nsecurity=tls\nuser=%s\n"
                        "password-command=printf '%%s\\n' '%s'\nca-file=%s\n" %
                        (STORE_NAME, self.server.tls_port, self.user, self.server.PASSWORD, self.server.ca_file))
        else:
            self.store = os.path.join(self.dir, "Maildir")
            shutil.copytree(harness.pristine, self.store, copy_function=shutil.copy2)
            with open(self.profile, "w") as f:
                f.write("[store1]\nname=%s\ntype=maildir\npath=%s\nlayout=maildir++\n" % (STORE_NAME, self.store))
        self.env = dict(os.environ)
        self.env.update(QUORVEL_HOME=harness.home, QUORVEL_PROFILE=self.profile,
                        QUORVEL_SETTINGS=os.path.join(self.dir, "quorvel.ini"),
                        XDG_CONFIG_HOME=os.path.join(self.dir, "config"),
                        XDG_STATE_HOME=os.path.join(self.dir, "state"),
                        XDG_CACHE_HOME=os.path.join(self.dir, "cache"), LC_ALL="C.UTF-8")
        self.env.pop("QT_LOGGING_RULES", None)

    def remove(self):
        if not self.h.args.keep:
            shutil.rmtree(self.dir, ignore_errors=True)
            if self.server:
                self.server.remove_user(self.user)

    def scan(self):
        """The store's mails now: its files, or what the server holds."""
        return self.server.scan(self.user) if self.server else scan(self.store)

    def start(self, args):
        return subprocess.Popen([self.h.cli] + args, env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)

    def complete(self, args, ok=(0,)):
        began = time.monotonic()
        p = self.start(args)
        out, err = p.communicate(timeout=self.h.args.timeout)
        if p.returncode not in ok:
            raise Failure("quorvel-cli %s exited %d\n%s%s" % (" ".join(args), p.returncode,
                                                               out.decode(errors="replace")[-2000:],
                                                               err.decode(errors="replace")[-2000:]))
        return out.decode(errors="replace"), time.monotonic() - began

    def finish(self, args):
        """Runs the program to completion after kills. Over IMAP a change cut short between storing a
        changed copy and removing the old one leaves both; the run that finishes it meets the copy it
        took as a duplicate changed under it, and says so: that, and only that, may end it with 1."""
        p = self.start(args)
        began = time.monotonic()
        out, err = p.communicate(timeout=self.h.args.timeout)
        out, took = out.decode(errors="replace"), time.monotonic() - began
        failed = [line for line in out.splitlines() if " actions on duplicates failed " in line]
        if p.returncode != 0 and not (
                self.server and p.returncode == 1 and failed and
                all("(a duplicate was changed or removed by another program)" in line for line in failed)):
            raise Failure("quorvel-cli %s exited %d\n%s%s" % (" ".join(args), p.returncode, out[-2000:],
                                                               err.decode(errors="replace")[-2000:]))
        if failed:
            self.h.met_leftovers += 1
            log("  the run to completion: %s" % failed[0])
        return out, took

    def kill_after(self, args, delay):
        """Starts the program, SIGKILLs it after `delay` seconds; True when it was still running."""
        p = self.start(args)
        try:
            p.wait(timeout=delay)
            p.communicate()
            return False
        except subprocess.TimeoutExpired:
            p.send_signal(signal.SIGKILL)
            p.communicate()
            return True

    def kill_server_during(self, args, delays):
        """Starts the program and SIGKILLs the server's imap processes `delays` seconds after its
        start, then lets it end; returns (kills made, the program's exit status)."""
        began = time.monotonic()
        p = self.start(args)
        outs = {}
        reader = threading.Thread(target=lambda: outs.__setitem__("out", p.communicate()))
        reader.start()
        kills = 0
        for delay in delays:
            while p.poll() is None and time.monotonic() - began < delay:
                time.sleep(0.005)
            if p.poll() is not None:
                break
            kills += self.server.kill_imap() > 0
        reader.join(timeout=self.h.args.timeout)
        if reader.is_alive():
            p.kill()
            reader.join()
            raise Failure("quorvel-cli %s did not end within %d s after the server's imap processes were killed" %
                          (" ".join(args), self.h.args.timeout))
        out, err = outs["out"]
        if p.returncode < 0:
            raise Failure("quorvel-cli %s died of signal %d after the server's imap processes were killed\n%s" %
                          (" ".join(args), -p.returncode, err.decode(errors="replace")[-2000:]))
        return kills, p.returncode

    def runs(self):
        out, _ = self.complete(["history"])
        return [line.split("\t") for line in out.splitlines() if line.strip()]


class Harness:
    def __init__(self, args):
        self.args = args
        self.mode = (IMAP_MODES if args.imap else MODES)[args.mode]
        self.rng = random.Random(args.seed)
        self.cli = os.path.abspath(args.cli)
        self.work = os.path.abspath(args.work)
        self.kills = 0
        self.finished_early = 0
        self.lost = 0
        self.extra = 0
        self.failures = []
        self.ref_state = {}
        self.ref_time = {}
        self.server = None
        self.server_kills = 0
        self.marked_left = 0
        self.met_leftovers = 0

    def setup(self):
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.pristine = os.path.join(self.work, "pristine")
        self.home = os.path.join(self.work, "home")
        distinct = self.args.mails or self.mode["distinct"]
        n = generate_store(self.pristine, distinct, self.mode["copy_rate"], random.Random(self.args.seed))
        files = scan(self.pristine)
        assert len(files) == n
        if self.args.imap:
            self.server = Dovecot(self.work, ["baseline", "tasks", "dbg"] +
                                  ["%s-%s" % (kind, name) for kind in ("ref", "run", "srv", "undo") for name in ACTIONS])
            self.server.start()
            log("IMAP server: Dovecot on 127.0.0.1:%d (TLS), %s" % (self.server.tls_port, self.server.dir))
            # The baseline is what the server serves from a fresh account, read as every later state is.
            w = World(self, "baseline")
            files = w.scan()
            w.remove()
            if len(files) != n:
                raise Failure("the server serves %d of the %d generated mails" % (len(files), n))
        self.before = files
        self.baseline = {False: Baseline(files, False), True: Baseline(files, True)}
        log("store: %d files, %d distinct mails, seed %d" % (n, len(self.baseline[False].keys), self.args.seed))
        # The tasks, one per action, made as a user makes them.
        w = World(self, "tasks")
        folders = []
        for folder in FOLDERS:
            folders += ["--folder", "%s\\%s\\" % (STORE_NAME, FOLDER_NAMES[folder])]
        for name, (action, _) in ACTIONS.items():
            args = ["create", self.task(name), "--description", "Torture " + name, "--action", action] + folders
            if action in ("copy", "move"):
                args += ["--target", TARGET[1:], "--create-target"]
            if name.endswith("-across"):
                args += ["--across-folders"]
            w.complete(args)
        w.remove()

    @staticmethod
    def task(name):
        return "T-" + name

    def check(self, world, name, what):
        files = world.scan()
        try:
            self.baseline[name.endswith("-across")].check(files, what)
        except Failure as e:
            self.lost += sum(1 for line in str(e).splitlines() if "mail lost" in line)
            raise
        return files

    def reference(self, name):
        """The state after an uninterrupted run on a fresh copy, and how long the run took."""
        if name not in self.ref_state:
            w = World(self, "ref-" + name)
            out, took = w.complete(["run", self.task(name)])
            files = self.check(w, name, "%s: uninterrupted run" % name)
            self.ref_state[name] = state(files)
            self.ref_time[name] = took
            changed = sum((state(self.before) - self.ref_state[name]).values())
            log("%s: uninterrupted run %.2f s, %d files changed place or state" % (name, took, changed))
            if changed == 0:
                raise Failure("%s: the uninterrupted run changed nothing; the torture would prove nothing" % name)
            w.remove()
        return self.ref_state[name], self.ref_time[name]

    def delays(self, count, span):
        # A third land anywhere, the rest in the later part of the run, where the changes are made.
        # Each run after a kill has only what the killed one left to do (after its start-up), so
        # each later kill comes within that rest.
        out = []
        startup = min(0.5, span / 2)
        rest = span - startup
        for _ in range(count):
            lo = 0.0 if self.rng.random() < 0.33 else 0.35
            delay = (startup + rest) * self.rng.uniform(lo, 1.0)
            out.append(round(delay, 3))
            rest = max(rest - max(delay - startup, 0.0), 0.1 * span)
        return out

    def run_cycle(self, name, delays, label):
        ref, _ = self.reference(name)
        w = World(self, "run-" + name)
        schedule = ",".join(str(int(d * 1000)) for d in delays)
        log("%s: kill schedule (ms) %s (again:%s --mode %s --seed %d%s --replay %s:%s)" %
            (label, schedule, " --imap" if self.server else "", self.args.mode, self.args.seed,
             " --mails %d" % self.args.mails if self.args.mails else "", name, schedule))
        try:
            for i, delay in enumerate(delays):
                if w.kill_after(["run", self.task(name)], delay):
                    self.kills += 1
                else:
                    self.finished_early += 1
                self.check(w, name, "%s: after kill %d at %d ms" % (label, i + 1, int(delay * 1000)))
            w.finish(["run", self.task(name)])
            files = self.check(w, name, "%s: after the run to completion" % label)
            self.note_marked(files, label)
            if state(files) != ref:
                self.extra += extra_copies(state(files), ref)
                raise Failure("%s: final state differs from an uninterrupted run's (killed vs uninterrupted):\n%s" %
                              (label, diff(state(files), ref)))
        finally:
            w.remove()

    def server_cycle(self, name, delays, label):
        """A run whose server loses its imap processes at the given moments, then a run to completion."""
        ref, _ = self.reference(name)
        w = World(self, "srv-" + name)
        schedule = ",".join(str(int(d * 1000)) for d in delays)
        log("%s: server kill schedule (ms) %s (again: --imap --mode %s --seed %d%s --replay-server %s:%s)" %
            (label, schedule, self.args.mode, self.args.seed,
             " --mails %d" % self.args.mails if self.args.mails else "", name, schedule))
        try:
            kills, code = w.kill_server_during(["run", self.task(name)], delays)
            self.server_kills += kills
            self.check(w, name, "%s: after %d server kill(s), the run ended with %d" % (label, kills, code))
            w.finish(["run", self.task(name)])
            files = self.check(w, name, "%s: after the run to completion" % label)
            self.note_marked(files, label)
            if state(files) != ref:
                self.extra += extra_copies(state(files), ref)
                raise Failure("%s: final state differs from an uninterrupted run's (killed vs uninterrupted):\n%s" %
                              (label, diff(state(files), ref)))
        finally:
            w.remove()

    def note_marked(self, files, label):
        marked = sum(1 for f in files if f.get("deleted"))
        if marked:
            self.marked_left += marked
            log("%s: %d message(s) left marked \\Deleted, not expunged" % (label, marked))

    def server_delays(self, count, span):
        """Moments within one run, in order: the server can be killed several times under one run."""
        return sorted(round(span * self.rng.uniform(0.05, 1.0), 3) for _ in range(count))

    def undo_cycle(self, name, cut, delays, label, server=False):
        """Runs the task (to completion, or cut short by a kill), then undoes it with kills in between:
        of the program, or (server) of the server's imap processes under one undo."""
        w = World(self, "undo-" + name)
        try:
            before = state(self.before, whole=True)
            if cut is None:
                out, _ = w.complete(["run", self.task(name)])
                ids = [line[5:].strip() for line in out.splitlines() if line.startswith("Run: ")]
                if len(ids) != 1:
                    raise Failure("%s: no Run: line in\n%s" % (label, out))
                run_id = ids[0]
            else:
                if w.kill_after(["run", self.task(name)], cut):
                    self.kills += 1
                else:
                    self.finished_early += 1
                self.check(w, name, "%s: after the run killed at %d ms" % (label, int(cut * 1000)))
                runs = w.runs()
                if not runs:
                    log("%s: the run was killed before its journal began; nothing to undo" % label)
                    return
                run_id = runs[-1][0]
            log("%s: undo %s, %skill schedule (ms) %s" % (label, run_id, "server " if server else "",
                                                          ",".join(str(int(d * 1000)) for d in delays)))
            if server:
                kills, code = w.kill_server_during(["undo", run_id], delays)
                self.server_kills += kills
                self.check(w, name, "%s: after %d server kill(s) under the undo, which ended with %d" %
                           (label, kills, code))
                delays = []
            for i, delay in enumerate(delays):
                if w.kill_after(["undo", run_id], delay):
                    self.kills += 1
                else:
                    self.finished_early += 1
                self.check(w, name, "%s: after undo kill %d at %d ms" % (label, i + 1, int(delay * 1000)))
            out, _ = w.complete(["undo", run_id], ok=(0, 1))
            files = self.check(w, name, "%s: after the undo to completion" % label)
            # Folders a run made stay; their emptiness is all that is asked.
            if state(files, whole=True) != before:
                self.extra += extra_copies(state(files, whole=True), before)
                raise Failure("%s: store not as before the run (now vs before):\n%s\n%s" %
                              (label, diff(state(files, whole=True), before), out[-1500:]))
        finally:
            w.remove()

    def client_cycle(self, name, label):
        """A run with a mail client busy in the same folders: no mail lost or doubled, no flag the
        client set taken back."""
        w = World(self, "client-" + name)
        try:
            stop = os.path.join(w.dir, "stop")
            client_log = os.path.join(w.dir, "client.jsonl")
            seed = self.rng.randrange(10**6)
            log("%s: client seed %d" % (label, seed))
            across = name.endswith("-across")
            targets = [(f["folder"], f["name"].split(":2,", 1)[0])
                       for group in Baseline(self.before, across).by_group.values() if len(group) > 1
                       for f in sorted(group, key=lambda f: (FOLDERS.index(f["folder"]) if across else 0,
                                                             f["mtime"], f["name"]))[1:]]
            with open(os.path.join(w.dir, "targets.json"), "w") as f:
                json.dump(targets, f)
            client = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--client", w.store, stop,
                                       client_log, str(seed)])
            try:
                time.sleep(0.2)
                # A change the client made to a duplicate between the run's listing and its write
                # makes that action fail, and the run say so with exit 1; nothing else may.
                out, _ = w.complete(["run", self.task(name)], ok=(0, 1))
                failed = [line for line in out.splitlines() if " actions on duplicates failed " in line]
                if not failed and "The specified action was not performed" in out:
                    raise Failure("%s: the run failed without saying why\n%s" % (label, out[-2000:]))
                for line in failed:
                    if not ("changed since it was listed" in line or
                            "changed or removed by another program" in line):
                        raise Failure("%s: an action failed for another reason\n%s" % (label, out[-2000:]))
                if failed:
                    log("%s: %s" % (label, failed[0]))
            finally:
                open(stop, "w").close()
                client.wait(timeout=60)
            ops = [json.loads(line) for line in open(client_log)]
            added = {o["key"] for o in ops if o["op"] == "add"}
            deleted = {o["key"] for o in ops if o["op"] == "del"}
            marked = collections.Counter(o["key"] for o in ops if o["op"] == "P")
            baseline = Baseline(self.before, name.endswith("-across"))
            baseline.keys |= added
            baseline.keys -= deleted
            files = [f for f in scan(w.store) if f["key"] not in deleted]
            baseline.check(files, "%s: after the run" % label)
            now = collections.Counter(f["key"] for f in files)
            was = collections.Counter(f["key"] for f in self.before)
            problems = []
            for key, count in now.items():
                if key not in added and count > was[key] and ACTIONS[name][1]:
                    problems.append("mail %s now in %d files, was in %d" % (key, count, was[key]))
            if name != "delete" and name != "move":
                with_p = collections.Counter(f["key"] for f in files if "P" in f["flags"])
                for key, count in marked.items():
                    if with_p[key] < count:
                        problems.append("mail %s: the client marked %d of its files, %d keep the mark" %
                                        (key, count, with_p[key]))
            log("%s: the client made %d changes (%d marks, %d mails added, %d deleted)" %
                (label, len(ops), sum(marked.values()), len(added), len(deleted)))
            if problems:
                raise Failure("%s: %d problem(s)\n  %s" % (label, len(problems), "\n  ".join(problems[:20])))
        finally:
            w.remove()

    def two_runs_cycle(self, name, offset, label, sessions):
        """Two runs of one task on one store at once, from one session or from two with their own
        state folders (a desktop and a timer, say): never both change mail at the same time."""
        ref, _ = self.reference(name)
        w = World(self, "two-" + name)
        try:
            second = dict(w.env)
            if sessions == 2:
                second["XDG_STATE_HOME"] = os.path.join(w.dir, "state-2")
            journals = [os.path.join(env["XDG_STATE_HOME"], "quorvel", "journal") for env in (w.env, second)]
            a = w.start(["run", self.task(name)])
            time.sleep(offset)
            b = subprocess.Popen([self.cli, "run", self.task(name)], env=second, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
            # While both live, at most one journal may hold a change: a journal past its first line
            # is a run that has begun changing mail.
            both = 0
            outs = {}
            readers = []
            for p in (a, b):
                t = threading.Thread(target=lambda p=p: outs.__setitem__(p.pid, p.communicate()))
                t.start()
                readers.append(t)
            while a.poll() is None and b.poll() is None:
                acting = 0
                for folder in set(journals):
                    for entry in os.listdir(folder) if os.path.isdir(folder) else []:
                        if entry.endswith(".jsonl"):
                            with open(os.path.join(folder, entry), "rb") as f:
                                acting += f.read().count(b"\n") > 1
                both = max(both, acting)
                time.sleep(0.01)
            for t in readers:
                t.join(timeout=self.args.timeout)
            texts = [(outs[p.pid][0] + outs[p.pid][1]).decode(errors="replace") for p in (a, b)]
            refused = ["Another Quorvel run is changing the store" in t for t in texts]
            files = self.check(w, name, "%s: after both runs" % label)
            if sum(refused) == 2:
                # A run holds the store from its first folder to its last: of two runs only the one
                # that comes second to the store can meet the other's claim.
                raise Failure("%s: both runs were refused\n%s" % (label, "\n".join(t[-600:] for t in texts)))
            if both > 1:
                raise Failure("%s: both runs changed mail at the same time\n%s" %
                              (label, "\n".join(t[-600:] for t in texts)))
            # Left over by the run that met the other's claim, a second run does what one does.
            w.complete(["run", self.task(name)])
            files = self.check(w, name, "%s: after a third run" % label)
            if state(files) != ref:
                raise Failure("%s: state differs from one uninterrupted run's:\n%s" % (label, diff(state(files), ref)))
            log("%s: %s, exit %d and %d" %
                (label, "one refused" if any(refused) else "one after the other", a.returncode, b.returncode))
            return any(refused)
        finally:
            w.remove()

    def attempt(self, fn, *args):
        try:
            fn(*args)
        except Failure as e:
            self.failures.append(str(e))
            log("FAIL " + str(e))
        except subprocess.TimeoutExpired as e:
            self.failures.append("timeout: %s" % e)
            log("FAIL timeout: %s" % e)

    def main(self):
        try:
            return self.torture()
        except Failure as e:
            log("FAIL " + str(e))
            return 1
        finally:
            if self.server:
                self.server.stop()

    def torture(self):
        began = time.monotonic()
        self.setup()
        if self.args.concurrency:
            for c in range(self.args.concurrency):
                for name in ("trash", "flag", "move", "delete"):
                    self.attempt(self.client_cycle, name, "%s with a client %d" % (name, c + 1))
            for c in range(self.args.concurrency):
                for name, sessions in (("trash", 1), ("move", 1), ("trash", 2), ("move", 2)):
                    offset = round(self.rng.uniform(0, 0.3 * (self.ref_time.get(name) or 2.0)), 3)
                    self.attempt(self.two_runs_cycle, name, offset, "%s two runs from %d session(s) %d (offset %d ms)" %
                                 (name, sessions, c + 1, int(offset * 1000)), sessions)
        elif self.args.replay:
            name, _, ms = self.args.replay.partition(":")
            self.attempt(self.run_cycle, name, [int(x) / 1000 for x in ms.split(",") if x], "replay " + name)
        elif self.args.replay_server:
            name, _, ms = self.args.replay_server.partition(":")
            self.attempt(self.server_cycle, name, [int(x) / 1000 for x in ms.split(",") if x], "replay " + name)
        else:
            actions = self.args.actions.split(",") if self.args.actions else self.mode["actions"]
            undo_actions = self.args.actions.split(",") if self.args.actions else self.mode["undo_actions"]
            target = self.args.kills if self.args.kills is not None else self.mode["target"]
            cycle = 0
            while True:
                cycle += 1
                for name in actions:
                    if name in self.ref_time and self.ref_time[name] is None:
                        continue
                    try:
                        _, took = self.reference(name)
                    except Failure as e:
                        self.ref_time[name] = None
                        self.failures.append(str(e))
                        log("FAIL " + str(e))
                        continue
                    self.attempt(self.run_cycle, name, self.delays(self.mode["kills"], took * 1.05),
                                 "%s cycle %d" % (name, cycle))
                    if self.server:
                        self.attempt(self.server_cycle, name, self.server_delays(self.mode["server_kills"], took * 1.05),
                                     "%s server cycle %d" % (name, cycle))
                log("after cycle %d: %d kills, %d server kills, %.0f s" %
                    (cycle, self.kills, self.server_kills, time.monotonic() - began))
                if self.kills + self.server_kills >= target or len(self.failures) > 20:
                    break
            for name in undo_actions:
                if name not in self.ref_time:
                    self.attempt(self.reference, name)
                took = self.ref_time.get(name) or 1.0
                for c in range(self.mode["undo_cycles"]):
                    # Even cycles undo a finished run, odd ones a run cut short by a kill.
                    cut = None if c % 2 == 0 else self.delays(1, took)[0]
                    self.attempt(self.undo_cycle, name, cut, self.delays(self.mode["undo_kills"], took * 0.8),
                                 "%s undo cycle %d" % (name, c + 1))
                    if self.server:
                        self.attempt(self.undo_cycle, name, cut,
                                     self.server_delays(self.mode["undo_kills"], took * 0.8),
                                     "%s undo cycle %d, server kills" % (name, c + 1), True)
        elapsed = time.monotonic() - began
        summary = dict(mode=self.args.mode, seed=self.args.seed, kills=self.kills,
                       finished_before_kill=self.finished_early, mails_lost=self.lost, extra_copies=self.extra,
                       failures=len(self.failures), seconds=round(elapsed, 1))
        if self.server:
            summary.update(imap=True, server_kills=self.server_kills, left_marked_deleted=self.marked_left,
                           runs_that_met_a_leftover=self.met_leftovers)
        log("SUMMARY " + json.dumps(summary))
        if not self.failures and not self.args.keep:
            if self.server:
                self.server.stop()
            shutil.rmtree(self.work, ignore_errors=True)
        return 0 if not self.failures else 1


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--cli", required=True, help="the quorvel-cli program")
    p.add_argument("--work", default="torture-work", help="scratch folder (emptied first)")
    p.add_argument("--mode", choices=MODES, default="short")
    p.add_argument("--seed", type=int, default=None, help="the schedule's seed (default: random, printed)")
    p.add_argument("--actions", help="comma list of %s" % ",".join(ACTIONS))
    p.add_argument("--mails", type=int, help="distinct mails to generate")
    p.add_argument("--kills", type=int, help="go round the actions until this many kills were made")
    p.add_argument("--replay", metavar="ACTION:MS,MS,...", help="one run cycle with these kill delays")
    p.add_argument("--timeout", type=float, default=300, help="seconds a run to completion may take")
    p.add_argument("--keep", action="store_true", help="keep the scratch folder")
    p.add_argument("--replay-server", metavar="ACTION:MS,MS,...",
                   help="with --imap: one run with the server's imap processes killed at these moments")
    p.add_argument("--imap", action="store_true",
                   help="the store is an account on a throwaway Dovecot; its imap processes are killed too")
    p.add_argument("--concurrency", type=int, metavar="N",
                   help="instead of kills: N runs beside a busy mail client, N pairs of runs at once")
    if len(sys.argv) > 1 and sys.argv[1] == "--client":
        client_main(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]))
        return 0
    args = p.parse_args()
    if args.imap and args.concurrency:
        p.error("--concurrency works on a Maildir only")
    if args.replay_server and not args.imap:
        p.error("--replay-server needs --imap")
    if args.seed is None:
        args.seed = random.SystemRandom().randrange(1, 10**6)
    return Harness(args).main()


if __name__ == "__main__":
    sys.exit(main())
