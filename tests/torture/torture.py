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
`--concurrency N` runs instead beside a second process that does what a mail client does (marks,
delivers and deletes mails in the same folders), and starts two runs of one task on one store at once.
Exit status 0 when every check held, 1 otherwise.
"""

import argparse
import collections
import hashlib
import json
import os
import random
import shutil
import signal
import subprocess
import sys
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
    """A store's state without file names: a multiset of (folder, content, flags[, header marks])."""
    if whole:
        return collections.Counter((f["folder"], f["whole"], f["flags"]) for f in files)
    return collections.Counter((f["folder"], f["key"], f["flags"], f["marks"]) for f in files)


def diff(a, b):
    lines = []
    for item in sorted(set(a) | set(b)):
        if a[item] != b[item]:
            lines.append("  %r: %d vs %d" % (item, a[item], b[item]))
    return "\n".join(lines[:20]) + ("\n  ..." if len(lines) > 20 else "")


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
        self.store = os.path.join(self.dir, "Maildir")
        shutil.copytree(harness.pristine, self.store, copy_function=shutil.copy2)
        self.profile = os.path.join(self.dir, "profile.ini")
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

    def runs(self):
        out, _ = self.complete(["history"])
        return [line.split("\t") for line in out.splitlines() if line.strip()]


class Harness:
    def __init__(self, args):
        self.args = args
        self.mode = MODES[args.mode]
        self.rng = random.Random(args.seed)
        self.cli = os.path.abspath(args.cli)
        self.work = os.path.abspath(args.work)
        self.kills = 0
        self.finished_early = 0
        self.lost = 0
        self.failures = []
        self.ref_state = {}
        self.ref_time = {}

    def setup(self):
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.pristine = os.path.join(self.work, "pristine")
        self.home = os.path.join(self.work, "home")
        distinct = self.args.mails or self.mode["distinct"]
        n = generate_store(self.pristine, distinct, self.mode["copy_rate"], random.Random(self.args.seed))
        files = scan(self.pristine)
        assert len(files) == n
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
        files = scan(world.store)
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
        log("%s: kill schedule (ms) %s (again: --mode %s --seed %d%s --replay %s:%s)" %
            (label, schedule, self.args.mode, self.args.seed,
             " --mails %d" % self.args.mails if self.args.mails else "", name, schedule))
        try:
            for i, delay in enumerate(delays):
                if w.kill_after(["run", self.task(name)], delay):
                    self.kills += 1
                else:
                    self.finished_early += 1
                self.check(w, name, "%s: after kill %d at %d ms" % (label, i + 1, int(delay * 1000)))
            w.complete(["run", self.task(name)])
            files = self.check(w, name, "%s: after the run to completion" % label)
            if state(files) != ref:
                raise Failure("%s: final state differs from an uninterrupted run's (killed vs uninterrupted):\n%s" %
                              (label, diff(state(files), ref)))
        finally:
            w.remove()

    def undo_cycle(self, name, cut, delays, label):
        """Runs the task (to completion, or cut short by a kill), then undoes it with kills in between."""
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
            log("%s: undo %s, kill schedule (ms) %s" % (label, run_id, ",".join(str(int(d * 1000)) for d in delays)))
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
                w.complete(["run", self.task(name)])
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
                raise Failure("%s: both runs were refused" % label)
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
                log("after cycle %d: %d kills, %.0f s" % (cycle, self.kills, time.monotonic() - began))
                if self.kills >= target or len(self.failures) > 20:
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
        elapsed = time.monotonic() - began
        summary = dict(mode=self.args.mode, seed=self.args.seed, kills=self.kills,
                       finished_before_kill=self.finished_early, mails_lost=self.lost,
                       failures=len(self.failures), seconds=round(elapsed, 1))
        log("SUMMARY " + json.dumps(summary))
        if not self.failures and not self.args.keep:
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
    p.add_argument("--concurrency", type=int, metavar="N",
                   help="instead of kills: N runs beside a busy mail client, N pairs of runs at once")
    if len(sys.argv) > 1 and sys.argv[1] == "--client":
        client_main(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]))
        return 0
    args = p.parse_args()
    if args.seed is None:
        args.seed = random.SystemRandom().randrange(1, 10**6)
    return Harness(args).main()


if __name__ == "__main__":
    sys.exit(main())
