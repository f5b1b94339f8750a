#!/usr/bin/env python3
"""Bytes at the same look: how many bytes each copy encoder needs to match a reference encoder's
distortion, on real photos fitted into a box (1200 px unless told).

For every photo the pixels a copy is made of are written once (ImageMagick's resize into the box,
as an uncompressed PPM). The reference (JPEG quality 80, standard coding, unless told) gives each
photo a distortion by butteraugli (its 3-norm) and by ssimulacra, both from libjxl-devtools,
against those pixels. Each candidate encoder runs at a range of qualities; its bytes at the
reference's distortion are interpolated on its own curve (bytes over distortion). The figure is
the median over the photos of candidate bytes / reference bytes, per metric.

  bench/same-look.py --encode BUILD/bench/quillmere-encode PHOTO_DIR \\
      [--box 1200] [--limit N] [--jobs N] [--reference jpeg:standard:80] \\
      [--candidate webp:-:50,60,70,80,90] [--candidate jpeg:smallest:60,70,80,90] ...

A candidate is FORMAT:CODING:QUALITIES ('-' for the coding of formats that have none), or
ext:NAME:QUALITIES for another program's JPEG encoder given with --external NAME=COMMAND, the
command's {src}, {out} and {quality} filled in (SOURCE.ppm, the JPEG to write, the quality), e.g.
to compare with an encoder this project does not ship:

  --external other='other-encoder -q {quality} {src} {out}' --candidate ext:other:50,60,70,80,90

Also prints each candidate's own numbers at the reference's quality number ("same quality
number").
"""
import argparse
import glob
import multiprocessing
import os
import shlex
import statistics
import subprocess
import sys
import tempfile


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw)


def decode_to_ppm(path, fmt, out):
    if fmt == "jpeg":
        with open(out, "wb") as f:
            subprocess.run(["djpeg", "-ppm", path], check=True, stdout=f)
    elif fmt == "webp":
        run(["dwebp", path, "-ppm", "-o", out])
    elif fmt == "avif":
        png = out + ".png"
        run(["heif-convert", path, png])
        run(["convert", png, out])
        os.remove(png)
    else:
        raise SystemExit(f"unknown format {fmt}")


def distortion(ref, test):
    b = run(["butteraugli_main", ref, test]).stdout.strip().splitlines()
    norm = next(float(l.split()[1]) for l in b if l.startswith("3-norm"))
    s = float(run(["ssimulacra_main", ref, test]).stdout.strip().splitlines()[-1])
    return norm, s


EXTERNAL = {}


def encode(tool, ref, fmt, coding, quality, out):
    if fmt == "ext":
        run([a.format(src=ref, out=out, quality=quality) for a in shlex.split(EXTERNAL[coding])])
        return os.path.getsize(out)
    cmd = [tool, "--format", fmt, "--quality", str(quality)]
    if coding != "-":
        cmd += ["--coding", coding]
    run(cmd + [ref, out])
    return os.path.getsize(out)


def measure(tool, ref, work, fmt, coding, quality):
    out = os.path.join(work, f"{fmt}-{coding}-{quality}")
    size = encode(tool, ref, fmt, coding, quality, out)
    ppm = out + ".ppm"
    decode_to_ppm(out, "jpeg" if fmt == "ext" else fmt, ppm)
    norm, ssim = distortion(ref, ppm)
    return size, norm, ssim


def bytes_at(curve, target, metric):
    """Bytes interpolated at distortion target on a curve of (bytes, norm, ssim) points."""
    pts = sorted((p[metric], p[0]) for p in curve)
    # Distortion falls as bytes rise; take the two points around the target.
    for (d0, b0), (d1, b1) in zip(pts, pts[1:]):
        if d0 <= target <= d1:
            if d1 == d0:
                return min(b0, b1)
            t = (target - d0) / (d1 - d0)
            return b0 + t * (b1 - b0)
    return None  # outside the qualities tried


def measure_photo(job):
    """The reference's and each candidate's (bytes, butteraugli, ssimulacra) for one photo."""
    photo, box, tool, (rfmt, rcoding, rq), candidates = job
    with tempfile.TemporaryDirectory() as work:
        ref = os.path.join(work, "ref.ppm")
        run(["convert", photo, "-auto-orient", "-strip", "-resize", f"{box}x{box}>", "-depth", "8", ref])
        rsize, rnorm, rssim = measure(tool, ref, work, rfmt, rcoding, rq)
        lines = [f"{os.path.basename(photo)}: reference {rsize} B, butteraugli {rnorm:.3f}, ssimulacra {rssim:.5f}"]
        curves = {}
        for spec, (fmt, coding, qualities) in candidates:
            curve = [measure(tool, ref, work, fmt, coding, q) for q in qualities]
            curves[spec] = curve
            lines.append("  " + spec + ": " + ", ".join(f"q{q} {s} B {n:.3f} {m:.5f}" for q, (s, n, m) in zip(qualities, curve)))
    return lines, (rsize, rnorm, rssim), curves


def parse_spec(text):
    fmt, coding, qualities = text.split(":")
    return fmt, coding, [int(q) for q in qualities.split(",")]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--encode", required=True)
    ap.add_argument("photos")
    ap.add_argument("--box", type=int, default=1200)
    ap.add_argument("--limit", type=int, default=0)
    ap.add_argument("--reference", default="jpeg:standard:80")
    ap.add_argument("--candidate", action="append", default=[])
    ap.add_argument("--external", action="append", default=[], metavar="NAME=COMMAND")
    ap.add_argument("--jobs", type=int, default=1, help="photos measured at once")
    a = ap.parse_args()
    for e in a.external:
        name, _, command = e.partition("=")
        EXTERNAL[name] = command
    photos = sorted(glob.glob(os.path.join(a.photos, "*.jpg")) + glob.glob(os.path.join(a.photos, "*.JPG")))
    if a.limit:
        photos = photos[: a.limit]
    rfmt, rcoding, rq = parse_spec(a.reference)
    cands = [parse_spec(c) for c in a.candidate]
    ratios = {c: {1: [], 2: []} for c in a.candidate}
    samenum = {c: [] for c in a.candidate}
    jobs = [(photo, a.box, a.encode, (rfmt, rcoding, rq[0]), list(zip(a.candidate, cands))) for photo in photos]
    with multiprocessing.Pool(a.jobs) as pool:
        # Each photo's lines are printed together, in the photos' order.
        for lines, ref, curves in pool.imap(measure_photo, jobs):
            print("\n".join(lines), flush=True)
            rsize, rnorm, rssim = ref
            for spec, (fmt, coding, qualities) in zip(a.candidate, cands):
                curve = curves[spec]
                for metric, target in ((1, rnorm), (2, rssim)):
                    b = bytes_at(curve, target, metric)
                    if b is not None:
                        ratios[spec][metric].append(b / rsize)
                if rq[0] in qualities:
                    size, norm, ssim = curve[qualities.index(rq[0])]
                    samenum[spec].append((size / rsize, norm / rnorm, ssim / rssim))
    print(f"\nmedian bytes at the look of {a.reference} ({len(photos)} photos, box {a.box}):")
    print(f"{'candidate':32} {'butteraugli':>12} {'ssimulacra':>12} {'bytes@same q':>14} {'dist@same q (b/s)':>20}")
    for spec in a.candidate:
        med = lambda xs: f"{statistics.median(xs):.3f} ({len(xs)})" if xs else "n/a"
        same = samenum[spec]
        sq = f"{statistics.median(s[0] for s in same):.3f}" if same else "n/a"
        sd = (f"{statistics.median(s[1] for s in same):.2f}/{statistics.median(s[2] for s in same):.2f}" if same else "n/a")
        print(f"{spec:32} {med(ratios[spec][1]):>12} {med(ratios[spec][2]):>12} {sq:>14} {sd:>20}")


if __name__ == "__main__":
    sys.exit(main())
