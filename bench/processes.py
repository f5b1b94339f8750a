#!/usr/bin/env python3
"""Whole runs as processes, timed side by side: the command line's default run against the
single-threaded floor (libjpeg's decode and encode alone, quillmere-bench --floor) run as as many
processes as there are cores (xargs -P), over the same photos; and further command lines to
compare (another build of the program, other options). Each round runs every command once per
operation, in turn, so that the machine's drift weighs on all alike; the figure is the median wall
time of each, and its ratio to the floor's.

  bench/processes.py BUILD PHOTO_DIR [--rounds 7] [--jobs N]
        [--also NAME='COMMAND'] ...   COMMAND: a command line whose destination and paths are
                                      added ({dest} and {photos} if it names them)

The operations: Quarter (-s quarter, the floor at 1/4), Full (-s full), Largest 600 (--largest
600, the floor's user size). Peak memory of one run of the largest photo is printed too, for the
default and for --jobs 1.
"""
import argparse
import glob
import os
import shlex
import shutil
import statistics
import subprocess
import tempfile
import time

OPERATIONS = [("Quarter", ["-s", "quarter"], "scale2"), ("Full", ["-s", "full"], "scale0"),
              ("Largest 600", ["--largest", "600"], "size600")]


def timed(command, shell=False):
    start = time.perf_counter()
    subprocess.run(command, shell=shell, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("photos")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    ap.add_argument("--also", action="append", default=[], metavar="NAME=COMMAND")
    a = ap.parse_args()
    cli = os.path.join(a.build, "src/cli/quillmere-cli")
    bench = os.path.join(a.build, "bench/quillmere-bench")
    photos = sorted(glob.glob(os.path.join(a.photos, "*.jpg")))
    others = [tuple(x.split("=", 1)) for x in a.also]
    work = tempfile.mkdtemp(prefix="quillmere-processes-")
    dest = os.path.join(work, "out")
    names = ["floor x%d" % a.jobs, "default"] + [n for n, _ in others]
    times = {(op, n): [] for op, _, _ in OPERATIONS for n in names}
    try:
        for _ in range(a.rounds):
            for op, options, floor in OPERATIONS:
                for name in names:
                    shutil.rmtree(dest, ignore_errors=True)
                    os.makedirs(dest)
                    if name.startswith("floor"):
                        listing = " ".join(shlex.quote(p) for p in photos)
                        command = (f"printf '%s\\0' {listing} | xargs -0 -P {a.jobs} -n 1 "
                                   f"{shlex.quote(bench)} --floor {floor}")
                        times[(op, name)].append(timed(command, shell=True))
                    elif name == "default":
                        times[(op, name)].append(timed([cli, "--quiet", "-d", dest] + options + photos))
                    else:
                        template = dict(others)[name]
                        words = [w.format(dest=dest, photos=" ".join(photos)) for w in shlex.split(template)]
                        if "{dest}" not in template:
                            words += ["-d", dest]
                        if "{photos}" not in template:
                            words += options + photos
                        times[(op, name)].append(timed(words))
        print(f"{len(photos)} photos, {a.rounds} rounds, wall seconds (median), ratio to the floor run as "
              f"{a.jobs} processes")
        print(f"{'operation':14}" + "".join(f"{n:>22}" for n in names))
        for op, _, _ in OPERATIONS:
            floor = statistics.median(times[(op, names[0])])
            cells = []
            for n in names:
                t = statistics.median(times[(op, n)])
                cells.append(f"{t:8.3f} ({t / floor:5.3f})")
            print(f"{op:14}" + "".join(f"{c:>22}" for c in cells))
        largest = max(photos, key=os.path.getsize)
        for jobs in ([] if a.jobs == 1 else [a.jobs]) + [1]:
            shutil.rmtree(dest, ignore_errors=True)
            os.makedirs(dest)
            out = subprocess.run(["/usr/bin/time", "-f", "%M", cli, "--quiet", "-j", str(jobs), "-s", "full", "-d", dest,
                                  largest], check=True, capture_output=True, text=True)
            print(f"peak memory, {os.path.basename(largest)} at full size, --jobs {jobs}: "
                  f"{int(out.stderr.strip().splitlines()[-1]) / 1024:.0f} MB")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
