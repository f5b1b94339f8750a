#!/usr/bin/env bash
# The README's recipe for spreading a large archive over several machines, tried on this one: GNU
# Parallel hands each source folder to one of two "hosts" (--sshlogin : twice: this machine), each
# copying into a destination folder of its own. The copies must be the same files, byte for byte,
# as one run per folder made one after another here.
#   tests/scale/parallel-test.sh QUILLMERE_CLI
set -euo pipefail
cli=$1
command -v parallel >/dev/null || { echo "parallel-test: GNU Parallel is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A tree of three folders whose photos share names across folders (as cameras' numbering does).
make_photo() {  # make_photo PATH WIDTH HEIGHT COLOUR
  convert -size "$2x$3" "gradient:$4-white" -quality 92 "$1"
}
for folder in 2024-05 2024-06 2024-07; do
  mkdir -p "$work/archive/$folder"
  make_photo "$work/archive/$folder/IMG_0001.jpg" 320 240 red
  make_photo "$work/archive/$folder/IMG_0002.jpg" 240 320 blue
  make_photo "$work/archive/$folder/IMG_0003.jpg" 400 300 green
done
# The recipe, with the command the README gives (only the host list is local).
find "$work/archive" -mindepth 1 -maxdepth 1 -type d -print0 |
  parallel -0 --will-cite -j 1 --sshlogin : --sshlogin : \
    "mkdir -p $work/web/{/} && $cli --quiet -d $work/web/{/} --largest 200 -q 80 {}"
# The same copies, one run per folder after another.
for folder in "$work/archive"/*/; do
  name=$(basename "$folder")
  mkdir -p "$work/reference/$name"
  "$cli" --quiet -d "$work/reference/$name" --largest 200 -q 80 "$folder"
done
count=$(find "$work/web" -type f | wc -l)
[[ $count -eq 9 ]] || { echo "parallel-test: $count copies, 9 expected" >&2; exit 1; }
diff -r "$work/reference" "$work/web"
echo "parallel-test: 9 copies, the same as one run per folder"
