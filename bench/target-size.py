#!/usr/bin/env python3
"""Copies under a file size: for each target, the real photos copied at Largest 2048 (unless told)
with --max-size, the highest quality tried 95, in every format asked; what each copy came to
(its bytes over the target, the quality the search chose, its encodes, whether it was shrunk),
and the time per photo against a copy at one quality (-q 95 without a target) in the same rounds.

  bench/target-size.py BUILD PHOTO_DIR [--targets 200K,500K,1M] [--largest 2048]
                       [--formats jpeg] [--rounds 3]

"Binding" counts the photos whose copy at the highest quality is over the target: only there does
the search work (the others are the one encode they would be anyway).
"""
import argparse
import glob
import os
import re
import shutil
import statistics
import subprocess
import tempfile
import time

LINE = re.compile(r"^(.*) -> (.*) \(.* -> .*\) \(quality (\d+), (\d+) encodes?\)(?: \(shrunk to (\d+) \S+ (\d+))?")


def size_of(text):
    units = {"K": 1000, "M": 1000000}
    return int(float(text[:-1]) * units[text[-1]]) if text[-1] in units else int(text)


def run(cli, dest, options, photos):
    shutil.rmtree(dest, ignore_errors=True)
    os.makedirs(dest)
    start = time.perf_counter()
    out = subprocess.run([cli, "--quiet", "-v", "-j", "1", "-d", dest] + options + photos, check=True,
                         capture_output=True, text=True).stdout
    return time.perf_counter() - start, out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("photos")
    ap.add_argument("--targets", default="200K,500K,1M")
    ap.add_argument("--largest", type=int, default=2048)
    ap.add_argument("--formats", default="jpeg")
    ap.add_argument("--rounds", type=int, default=3)
    a = ap.parse_args()
    cli = os.path.join(a.build, "src/cli/quillmere-cli")
    photos = sorted(glob.glob(os.path.join(a.photos, "*.jpg")))
    work = tempfile.mkdtemp(prefix="quillmere-target-")
    try:
        print(f"{len(photos)} photos at Largest {a.largest}, highest quality 95, one job; medians over the photos")
        print(f"{'format':6} {'target':>7} {'size/target':>12} {'binding':>8} {'encodes':>8} {'(binding)':>10} "
              f"{'shrunk':>7} {'over':>5} {'time/photo':>11} {'vs one q':>9}")
        for fmt in a.formats.split(","):
            plain = ["--largest", str(a.largest), "-q", "95", "--format", fmt]
            for target in a.targets.split(","):
                limit = size_of(target)
                sized = plain + ["--max-size", target]
                t_sized, t_plain = [], []
                for _ in range(a.rounds):
                    t, out = run(cli, os.path.join(work, "sized"), sized, photos)
                    t_sized.append(t)
                    t_plain.append(run(cli, os.path.join(work, "plain"), plain, photos)[0])
                ratios, binding, encodes, bindingEncodes, shrunk, over = [], [], [], [], 0, 0
                for line in out.splitlines():
                    m = LINE.match(line)
                    if not m:
                        continue
                    size = os.path.getsize(m.group(2))
                    over += size > limit
                    quality, count = int(m.group(3)), int(m.group(4))
                    encodes.append(count)
                    if quality < 95 or m.group(5):
                        binding.append(size / limit)
                        bindingEncodes.append(count)
                    shrunk += m.group(5) is not None
                    ratios.append(size / limit)
                med = lambda xs: statistics.median(xs) if xs else float("nan")
                per = statistics.median(t_sized) / len(photos)
                print(f"{fmt:6} {target:>7} {med(binding):12.3f} {len(binding):>8} {med(encodes):8.1f} "
                      f"{med(bindingEncodes):10.1f} {shrunk:>7} "
                      f"{over:>5} {per * 1000:9.1f}ms {statistics.median(t_sized) / statistics.median(t_plain):9.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
