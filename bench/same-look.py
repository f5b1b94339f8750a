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
      [--box 1200] [--limit N] [--reference jpeg:standard:80] \\
      [--candidate webp:-:50,60,70,80,90] [--candidate jpeg:smallest:60,70,80,90] ...

A candidate is FORMAT:CODING:QUALITIES ('-' for the coding of formats that have none, or the
table's settings; quillmere-encode's header tells the codings), or ext:NAME:QUALITIES for another
program's JPEG encoder given with --external NAME=COMMAND, the command's {src}, {out} and
{quality} filled in (SOURCE.ppm, the JPEG to write, the quality), e.g. to compare with an encoder
this project does not ship:

  --external other='other-encoder -q {quality} {src} {out}' --candidate ext:other:50,60,70,80,90

 Also prints each candidate's own
numbers at the reference's quality number ("same quality number"), the candidate's quality at
the reference's look (interpolated on its curve; with coding libq=1 on the library's own scale:
the mapping of the program's quality onto it), and the encoders' CPU time (mean of one encode
over its qualities, also as a multiple of the reference's).

The reference may name several qualities (jpeg:standard:50,70,80,90): each is taken as the
reference in turn, over the same candidate curves.
"""
import argparse
import glob
import os
import resource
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


def child_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


EXTERNAL = {}


def encode(tool, ref, fmt, coding, quality, out):
    """Bytes of the encoded file and the encoder's CPU seconds."""
    if fmt == "ext":
        before = child_cpu()
        run([a.format(src=ref, out=out, quality=quality) for a in shlex.split(EXTERNAL[coding])])
        return os.path.getsize(out), child_cpu() - before
    cmd = [tool, "--format", fmt, "--quality", str(quality)]
    if coding != "-":
        cmd += ["--coding", coding]
    before = child_cpu()
    run(cmd + [ref, out])
    return os.path.getsize(out), child_cpu() - before


def measure(tool, ref, work, fmt, coding, quality, times):
    out = os.path.join(work, f"{fmt}-{coding}-{quality}")
    size, seconds = encode(tool, ref, fmt, coding, quality, out)
    times.append(seconds)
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


def quality_at(curve, qualities, target, metric):
    """The quality interpolated at distortion target on a curve of (bytes, norm, ssim) points."""
    pts = sorted((p[metric], q) for p, q in zip(curve, qualities))
    for (d0, q0), (d1, q1) in zip(pts, pts[1:]):
        if d0 <= target <= d1:
            return q0 if d1 == d0 else q0 + (target - d0) / (d1 - d0) * (q1 - q0)
    return None


def parse_encoding(text):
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
    a = ap.parse_args()
    for e in a.external:
        name, command = e.split("=", 1)
        EXTERNAL[name] = command
    photos = sorted(glob.glob(os.path.join(a.photos, "*.jpg")) + glob.glob(os.path.join(a.photos, "*.JPG")))
    if a.limit:
        photos = photos[: a.limit]
    rfmt, rcoding, rq = parse_encoding(a.reference)
    cands = [parse_encoding(c) for c in a.candidate]
    ratios = {(r, c): {1: [], 2: []} for r in rq for c in a.candidate}
    atlook = {(r, c): {1: [], 2: []} for r in rq for c in a.candidate}
    samenum = {(r, c): [] for r in rq for c in a.candidate}
    times = {c: [] for c in [a.reference] + a.candidate}
    with tempfile.TemporaryDirectory() as work:
        for photo in photos:
            ref = os.path.join(work, "ref.ppm")
            run(["convert", photo, "-auto-orient", "-strip", "-resize", f"{a.box}x{a.box}>", "-depth", "8", ref])
            refs = {r: measure(a.encode, ref, work, rfmt, rcoding, r, times[a.reference]) for r in rq}
            for r, (rsize, rnorm, rssim) in refs.items():
                print(f"{os.path.basename(photo)}: reference q{r} {rsize} B, butteraugli {rnorm:.3f}, "
                      f"ssimulacra {rssim:.5f}", flush=True)
            for named, (fmt, coding, qualities) in zip(a.candidate, cands):
                curve = [measure(a.encode, ref, work, fmt, coding, q, times[named]) for q in qualities]
                for r, (rsize, rnorm, rssim) in refs.items():
                    for metric, target in ((1, rnorm), (2, rssim)):
                        b = bytes_at(curve, target, metric)
                        if b is not None:
                            ratios[(r, named)][metric].append(b / rsize)
                        q = quality_at(curve, qualities, target, metric)
                        if q is not None:
                            atlook[(r, named)][metric].append(q)
                    if r in qualities:
                        size, norm, ssim = curve[qualities.index(r)]
                        samenum[(r, named)].append((size / rsize, norm / rnorm, ssim / rssim))
                print("  " + named + ": " + ", ".join(f"q{q} {s} B {n:.3f} {m:.5f}" for q, (s, n, m) in zip(qualities, curve)), flush=True)
    med = lambda xs, f=".3f": f"{statistics.median(xs):{f}} ({len(xs)})" if xs else "n/a"
    for r in rq:
        print(f"\nmedian at the look of {rfmt}:{rcoding}:{r} ({len(photos)} photos, box {a.box}):")
        print(f"{'candidate':40} {'bytes@butteraugli':>18} {'bytes@ssimulacra':>17} {'bytes@same q':>13} "
              f"{'dist@same q (b/s)':>18} {'q@butteraugli':>14} {'q@ssimulacra':>13}")
        for named in a.candidate:
            same = samenum[(r, named)]
            sq = f"{statistics.median(s[0] for s in same):.3f}" if same else "n/a"
            sd = (f"{statistics.median(s[1] for s in same):.2f}/{statistics.median(s[2] for s in same):.2f}"
                  if same else "n/a")
            print(f"{named:40} {med(ratios[(r, named)][1]):>18} {med(ratios[(r, named)][2]):>17} {sq:>13} {sd:>18} "
                  f"{med(atlook[(r, named)][1], '.1f'):>14} {med(atlook[(r, named)][2], '.1f'):>13}")
    print(f"\nencode CPU seconds (mean of one encode over its qualities):")
    base = statistics.mean(times[a.reference])
    for named in [a.reference] + a.candidate:
        t = statistics.mean(times[named])
        print(f"{named:40} {t:8.4f} s {t / base:8.2f} x reference")


if __name__ == "__main__":
    sys.exit(main())
