#!/usr/bin/env python3
"""A dry run over an IMAP folder beside the network floor, on a throwaway local Dovecot over TLS.

Starts a Dovecot with scripts/example-imap, fills a folder "Bench" with a generated corpus (the
benchmark kit's gen_corpus.py: N messages of about 8 KB, 10% extra copies), then times, in
interleaved rounds:
  floor          a minimal client: LOGIN, SELECT, one UID FETCH of every size, then every message
                 body with UID FETCH in batches of about --batch-bytes; nothing parsed;
  quorvel        `quorvel-cli run QBENCH --dry-run` (default criteria) with an empty cache;
  quorvel-warm   the same with a cache kept from an untimed first run.
Reports median wall time, CPU time and peak resident memory of the client process, the ratio to the
floor, and, from one more pass with the server's raw protocol log on, the IMAP commands each client
sent per message. The raw logs are deleted after counting.

  python3 bench/imap_bench.py --n 10000 --work /tmp/imapbench --quorvel-cli build/bin/quorvel-cli
"""
import argparse
import glob
import json
import os
import re
import shutil
import socket
import ssl
import statistics
import subprocess
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TASK = "QBENCH"
FOLDER = "Bench"


def sh(argv, **kw):
    return subprocess.run(argv, check=True, **kw)


def start_server(work):
    """Starts the example server in WORK/server; returns (profile env, port, CA file, password)."""
    server = os.path.join(work, "server")
    # To a file: the server keeps the script's standard output open, a pipe would never end.
    os.makedirs(server, exist_ok=True)
    out_path = os.path.join(os.path.dirname(server), "example-imap.out")
    with open(out_path, "w") as out:
        sh([os.path.join(REPO, "scripts", "example-imap"), server], stdout=out, stdin=subprocess.DEVNULL)
    out = open(out_path).read()
    env = dict(re.findall(r"(QUORVEL_\w+)='([^']*)'", out))
    profile = open(env["QUORVEL_PROFILE"]).read()
    port = int(re.search(r"^port=(\d+)", profile, re.M).group(1))
    password = re.search(r"^password-command=printf '%s\\n' '([^']*)'", profile, re.M).group(1)
    return server, env, port, os.path.join(server, "certs", "ca.pem"), password


def stop_server(server):
    pid_file = os.path.join(server, "run", "master.pid")
    if os.path.exists(pid_file):
        pid = int(open(pid_file).read())
        try:
            os.kill(pid, 15)
        except ProcessLookupError:
            return
        for _ in range(100):
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                return
            time.sleep(0.05)


def restart_server(server, rawlog_dir=None):
    """Starts the server again with the same configuration, with or without the raw protocol log."""
    stop_server(server)
    conf = os.path.join(server, "dovecot.conf")
    text = open(conf).read()
    text = re.sub(r"\n# bench rawlog\n.*\Z", "\n", text, flags=re.S)
    if rawlog_dir:
        text += "\n# bench rawlog\nprotocol imap {\n  rawlog_dir = %s\n}\n" % rawlog_dir
    open(conf, "w").write(text)
    sh(["/usr/sbin/dovecot", "-c", conf], stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    port = int(re.search(r"port = (\d+)", text).group(1))
    for _ in range(100):  # ready when it greets
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
                if s.recv(4) == b"* OK":
                    return
        except OSError:
            pass
        time.sleep(0.1)
    raise RuntimeError("the server did not start again")


def fill_folder(server, corpus_maildir):
    """Copies the corpus's message files into the server's folder Bench (Maildir++ .Bench)."""
    target = os.path.join(server, "mail", "ann", "Maildir", "." + FOLDER)
    if os.path.isdir(target):
        shutil.rmtree(target)
    for sub in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(target, sub))
    count = 0
    for sub in ("cur", "new"):
        for name in os.listdir(os.path.join(corpus_maildir, sub)):
            shutil.copy2(os.path.join(corpus_maildir, sub, name), os.path.join(target, "cur", name))
            count += 1
    if os.getuid() == 0:
        sh(["chown", "-R", "nobody:nogroup", os.path.join(server, "mail")])
    return count


def write_task(home, kit):
    sys.path.insert(0, kit)
    import run_bench  # the kit's task writer, so the task is the kit's default-criteria task
    os.makedirs(os.path.join(home, "TaskInfo"), exist_ok=True)
    folders = [("Example IMAP\\%s\\" % FOLDER, "", "", "Example IMAP")]
    with open(os.path.join(home, "TaskInfo", "taskInfo.DTSK"), "wb") as f:
        f.write(run_bench._task_file_bytes(TASK, folders, run_bench.DEFAULT_CRITERIA))


class Floor:
    """The network floor: every body fetched in batches bounded by bytes, nothing parsed."""

    def __init__(self, port, ca, password, batch_bytes):
        self.port, self.ca, self.password, self.batch_bytes = port, ca, password, batch_bytes

    def run(self):
        ctx = ssl.create_default_context(cafile=self.ca)
        sock = ctx.wrap_socket(socket.create_connection(("127.0.0.1", self.port)), server_hostname="localhost")
        f = sock.makefile("rb", buffering=1 << 20)
        tag = [0]

        def command(text):
            tag[0] += 1
            t = b"a%d" % tag[0]
            sock.sendall(t + b" " + text + b"\r\n")
            lines = []
            while True:
                line = f.readline()
                if not line:
                    raise RuntimeError("connection closed")
                literals = []
                while line.endswith(b"}\r\n"):
                    n = int(line[line.rindex(b"{") + 1:-3])
                    literals.append(f.read(n))
                    line = f.readline()
                if line.startswith(t + b" "):
                    if not line.startswith(t + b" OK"):
                        raise RuntimeError(line.decode(errors="replace"))
                    return lines
                lines.append((line, literals))

        f.readline()  # greeting
        command(b"LOGIN ann " + self.password.encode())
        command(b"SELECT " + FOLDER.encode())
        sizes = []
        for line, _ in command(b"UID FETCH 1:* (UID RFC822.SIZE)"):
            m = re.search(rb"UID (\d+)", line)
            s = re.search(rb"RFC822\.SIZE (\d+)", line)
            if m and s:
                sizes.append((int(m.group(1)), int(s.group(1))))
        fetched, total = 0, 0
        batch, batch_bytes = [], 0
        for i, (uid, size) in enumerate(sizes):
            batch.append(uid)
            batch_bytes += size
            if batch_bytes >= self.batch_bytes or i == len(sizes) - 1:
                uids = b",".join(b"%d" % u for u in batch)
                for _, literals in command(b"UID FETCH " + uids + b" (BODY.PEEK[])"):
                    for body in literals:
                        fetched += 1
                        total += len(body)
                batch, batch_bytes = [], 0
        sock.sendall(b"z LOGOUT\r\n")
        sock.close()
        return fetched, total


def timed(argv, env, out_path):
    """Runs argv; returns (wall s, cpu s, peak RSS KiB, exit code)."""
    start = time.monotonic()
    with open(out_path, "wb") as out:
        proc = subprocess.Popen(argv, env=env, stdout=out, stderr=subprocess.STDOUT)
        _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, os.waitstatus_to_exitcode(status)


def duplicates_found(out_path):
    total, rows = 0, 0
    for line in open(out_path, errors="replace"):
        cells = line.rstrip("\n").split("\t")
        if len(cells) == 3 and cells[2].strip().isdigit():
            total += int(cells[2])
            rows += 1
    return total if rows else None


def count_commands(rawlog_dir):
    """Client commands in the raw logs (the *.in files), by session."""
    sessions = []
    for path in sorted(glob.glob(os.path.join(rawlog_dir, "*.in"))):
        n = 0
        for line in open(path, "rb"):
            # "<time> <tag> <command>": the log puts the time first
            if re.match(rb"^\d+\.\d+ [A-Za-z0-9.]+ [A-Za-z]", line):
                n += 1
        sessions.append(n)
    return sessions


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--n", type=int, default=10000)
    p.add_argument("--work", required=True)
    p.add_argument("--quorvel-cli", required=True)
    p.add_argument("--kit", default=os.environ.get("QUORVEL_BENCH_KIT", os.path.join(REPO, "..", "shared", "bench")))
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--batch-bytes", type=int, default=4 << 20)
    p.add_argument("--label", default="")
    a = p.parse_args()
    work = os.path.abspath(a.work)
    cli = os.path.abspath(a.quorvel_cli)
    os.makedirs(work, exist_ok=True)

    corpus = os.path.join(work, "corpus-%d" % a.n)
    if not os.path.isdir(os.path.join(corpus, "Maildir")):
        sh([sys.executable, os.path.join(a.kit, "gen_corpus.py"), "--n", str(a.n), "--out", corpus])
    manifest = json.load(open(os.path.join(corpus, "manifest.json")))

    server, env, port, ca, password = start_server(work)
    try:
        n = fill_folder(server, os.path.join(corpus, "Maildir"))
        write_task(env["QUORVEL_HOME"], a.kit)
        floor = Floor(port, ca, password, a.batch_bytes)
        floor.run()  # the server indexes the new folder once, untimed
        base_env = dict(os.environ, **env)
        cold_cache = os.path.join(work, "cache-cold")
        warm_cache = os.path.join(work, "cache-warm")
        shutil.rmtree(warm_cache, ignore_errors=True)
        argv = [cli, "run", TASK, "--dry-run"]
        subprocess.run(argv, env=dict(base_env, XDG_CACHE_HOME=warm_cache), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)
        rows = {"floor": [], "quorvel": [], "quorvel-warm": []}
        found = {}
        for r in range(a.runs):
            start = time.monotonic()
            usage0 = os.times()
            fetched, nbytes = floor.run()
            usage1 = os.times()
            wall = time.monotonic() - start
            cpu = (usage1.user - usage0.user) + (usage1.system - usage0.system)
            rows["floor"].append((wall, cpu, None, 0))
            if fetched != n:
                raise RuntimeError("the floor fetched %d of %d messages" % (fetched, n))
            for name, cache in (("quorvel", cold_cache), ("quorvel-warm", warm_cache)):
                if name == "quorvel":
                    shutil.rmtree(cold_cache, ignore_errors=True)
                    os.makedirs(cold_cache)
                out = os.path.join(work, "%s-%d.out" % (name, r))
                res = timed(argv, dict(base_env, XDG_CACHE_HOME=cache), out)
                if res[3] != 0:
                    raise RuntimeError("%s exited %d, see %s" % (name, res[3], out))
                rows[name].append(res)
                found[name] = duplicates_found(out)

        # Commands per message: one more pass of each with the raw protocol log on.
        rawlog = os.path.join(work, "rawlog")
        commands = {}
        for name in ("floor", "quorvel", "quorvel-warm"):
            shutil.rmtree(rawlog, ignore_errors=True)
            os.makedirs(rawlog)
            if os.getuid() == 0:
                sh(["chown", "nobody:nogroup", rawlog])
            restart_server(server, rawlog)
            if name == "floor":
                floor.run()
            else:
                cache = cold_cache if name == "quorvel" else warm_cache
                if name == "quorvel":
                    shutil.rmtree(cold_cache, ignore_errors=True)
                    os.makedirs(cold_cache)
                out = os.path.join(work, "%s-count.out" % name)
                if timed(argv, dict(base_env, XDG_CACHE_HOME=cache), out)[3] != 0:
                    raise RuntimeError("%s exited with an error, see %s" % (name, out))
            time.sleep(0.3)
            commands[name] = sum(count_commands(rawlog))
        shutil.rmtree(rawlog, ignore_errors=True)
        restart_server(server)
    finally:
        stop_server(server)

    floor_wall = statistics.median(w for w, *_ in rows["floor"])
    lines = ["IMAP dry run, %d messages (%.1f MB) in one folder, local Dovecot over TLS, %d runs%s"
             % (n, nbytes / 1e6, a.runs, (", " + a.label) if a.label else ""),
             "extra copies the corpus holds: %s" % manifest["expect"]["content"],
             "",
             "| Client | Median wall s | CPU s | Peak RSS MiB | x floor | IMAP commands | per message | copies found |",
             "|---|---|---|---|---|---|---|---|"]
    for name in ("floor", "quorvel", "quorvel-warm"):
        res = rows[name]
        wall = statistics.median(x[0] for x in res)
        cpu = statistics.median(x[1] for x in res)
        rss = max((x[2] or 0) for x in res) / 1024.0
        lines.append("| %s | %.2f | %.2f | %s | %.2f | %d | %.4f | %s |" % (
            name, wall, cpu, ("%.1f" % rss) if rss else "-", wall / floor_wall, commands[name],
            commands[name] / n, found.get(name, "-")))
    text = "\n".join(lines)
    print(text)
    with open(os.path.join(work, "imap-results-%d%s.md" % (n, ("-" + a.label) if a.label else "")), "w") as f:
        f.write(text + "\n")


if __name__ == "__main__":
    main()
