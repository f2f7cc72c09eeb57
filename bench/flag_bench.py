#!/usr/bin/env python3
"""A real run with the flag action ("Put flag": every duplicate gets its flag text, is marked read
and flagged) beside a dry run of the same task, over the benchmark kit's generated corpus.

Makes the corpus once with the kit's gen_corpus.py (N messages of about 8 KB, 10% extra copies),
then times, in interleaved rounds, each on a fresh copy of the corpus Maildir with the page cache
warm and an empty fingerprint cache:
  dry          `quorvel-cli run QFLAG --dry-run`
  flag         `quorvel-cli run QFLAG` (writes batched, the default)
  flag-single  the same with the preference run/batch-writes=false (one synced write per change)
Prints median wall time, median CPU time (user + system of the process), peak resident memory and
each real run's ratio to the dry run. Copying the corpus and warming the cache are not timed. Each
real run is checked: as many files as before, every duplicate flagged.

  python3 bench/flag_bench.py --n 20000 --work /tmp/flagbench --quorvel-cli build/bin/quorvel-cli
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import time

TASK = "QFLAG"
REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The benchmark kit beside the repository, as bench/imap_bench.py finds it.
DEFAULT_KIT = os.environ.get("QUORVEL_BENCH_KIT", os.path.join(REPO, "..", "shared", "bench"))


def load_kit(kit):
    sys.path.insert(0, kit)
    import run_bench  # the kit's task file writer and file count
    return run_bench


def make_corpus(kit, n, work, avg_size):
    out = os.path.join(work, "corpus-%d-%d" % (n, avg_size))
    if not os.path.exists(os.path.join(out, "manifest.json")):
        if os.path.exists(out):
            shutil.rmtree(out)
        subprocess.run([sys.executable, os.path.join(kit, "gen_corpus.py"), "--n", str(n), "--out", out,
                        "--avg-size", str(avg_size)], check=True)
    return os.path.join(out, "Maildir")


def warm(maildir):
    for root, _, files in os.walk(maildir):
        for name in files:
            with open(os.path.join(root, name), "rb") as f:
                while f.read(1 << 20):
                    pass


def flagged_files(maildir):
    count = 0
    for root, _, files in os.walk(maildir):
        if os.path.basename(root) == "cur":
            count += sum(1 for name in files if "F" in name.partition(":2,")[2])
    return count


def timed(argv, env):
    """Runs argv; returns (wall s, CPU s, peak RSS MiB, exit code, stdout)."""
    out_path = env["BENCH_OUT"]
    with open(out_path, "wb") as out:
        t0 = time.perf_counter()
        p = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env)
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.perf_counter() - t0
    p.returncode = os.waitstatus_to_exitcode(status)
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0, p.returncode, open(out_path).read()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--n", type=int, default=20000)
    ap.add_argument("--avg-size", type=int, default=8192)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--work", required=True)
    ap.add_argument("--quorvel-cli", required=True)
    ap.add_argument("--kit", default=DEFAULT_KIT)
    ap.add_argument("--modes", default="dry,flag,flag-single")
    args = ap.parse_args()

    kit = load_kit(args.kit)
    work = os.path.abspath(args.work)
    cli = os.path.abspath(args.quorvel_cli)
    os.makedirs(work, exist_ok=True)
    pristine = make_corpus(args.kit, args.n, work, args.avg_size)
    files = kit.count_mail_files(pristine)
    store = os.path.join(work, "store")
    home = os.path.join(work, "home")
    profile = os.path.join(work, "profile.ini")
    os.makedirs(os.path.join(home, "TaskInfo"), exist_ok=True)
    with open(profile, "w") as f:
        f.write("[store1]\nname=Bench\ntype=maildir\npath=%s\nlayout=maildir++\n" % store)
    settings = {"flag": os.path.join(work, "batched.ini"), "flag-single": os.path.join(work, "single.ini"),
                "dry": os.path.join(work, "batched.ini")}
    with open(settings["flag"], "w") as f:
        f.write("[run]\nbatch-writes=true\n")
    with open(settings["flag-single"], "w") as f:
        f.write("[run]\nbatch-writes=false\n")

    modes = [m for m in args.modes.split(",") if m]
    results = {m: [] for m in modes}
    task_written = False
    for rnd in range(args.runs):
        order = modes[rnd % len(modes):] + modes[:rnd % len(modes)]
        for mode in order:
            if os.path.exists(store):
                shutil.rmtree(store)
            subprocess.run(["cp", "-a", pristine, store], check=True)
            state = os.path.join(work, "state")
            cache = os.path.join(work, "cache")
            for d in (state, cache):
                if os.path.exists(d):
                    shutil.rmtree(d)
                os.makedirs(d)
            env = dict(os.environ, QUORVEL_HOME=home, QUORVEL_PROFILE=profile, QUORVEL_SETTINGS=settings[mode],
                       XDG_CACHE_HOME=cache, XDG_STATE_HOME=state, LC_ALL="C",
                       BENCH_OUT=os.path.join(work, "out-%s.txt" % mode))
            if not task_written:
                folder = "Bench\\Inbox\\"
                listing = subprocess.run([cli, "folders"], env=env, capture_output=True, text=True).stdout
                for line in listing.splitlines():
                    path = line.split("\t")[0]
                    if path.upper().endswith("\\INBOX\\") and path.count("\\") == 2:
                        folder = path
                text = kit._task_file_bytes(TASK, [(folder, "", "", "Bench")], kit.DEFAULT_CRITERIA)
                text = text.decode("utf-16-le").replace("TO_IMPLIMENT_OPTION 0", "TO_IMPLIMENT_OPTION 4")
                with open(os.path.join(home, "TaskInfo", "taskInfo.DTSK"), "wb") as f:
                    f.write(text.encode("utf-16-le"))
                task_written = True
            warm(store)
            # The copy's own writeback is set-up too: left pending, the first sync of a real run
            # would wait for all of it.
            os.sync()
            argv = [cli, "run", TASK] + (["--dry-run"] if mode == "dry" else [])
            wall, cpu, rss, rc, out = timed(argv, env)
            note = ""
            if rc != 0:
                note = "exit %d: %s" % (rc, out[-300:])
            elif kit.count_mail_files(store) != files:
                note = "the number of mail files changed"
            elif mode != "dry":
                note = "%d flagged" % flagged_files(store)
            results[mode].append((wall, cpu, rss, note))
            print("round %d %-11s wall %7.2f s  CPU %7.2f s  RSS %6.1f MiB  %s" % (rnd + 1, mode, wall, cpu, rss,
                                                                                note), flush=True)
    shutil.rmtree(store, ignore_errors=True)

    print()
    print("N = %d (%d bytes average), %d runs each, page cache warm, empty fingerprint cache" %
          (files, args.avg_size, args.runs))
    print("| Mode | Median wall s | Range s | Median CPU s | Peak RSS MiB | x dry run |")
    print("|---|---|---|---|---|---|")
    dry = statistics.median(r[0] for r in results["dry"]) if results.get("dry") else None
    for mode in modes:
        walls = [r[0] for r in results[mode]]
        med = statistics.median(walls)
        ratio = "%.2f" % (med / dry) if dry else "-"
        print("| %s | %.2f | %.2f-%.2f | %.2f | %.1f | %s |" % (
            mode, med, min(walls), max(walls), statistics.median(r[1] for r in results[mode]),
            max(r[2] for r in results[mode]), ratio))


if __name__ == "__main__":
    main()
