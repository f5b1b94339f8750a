#!/usr/bin/env bash
# Runs each libFuzzer target of a fuzz build for FUZZ_SECONDS (default 60), one after another on
# one core, from its seeds, the inputs that once failed (tests/fuzz-regressions, replayed first
# under the sanitizers) and what earlier runs kept. Exits non-zero when any target found a
# fault; the input that shows it is kept under BUILD/fuzz/findings/TARGET/.
#   fuzz/run.sh [BUILD_DIR] [TARGET...]     BUILD_DIR defaults to build-fuzz; TARGET e.g. Transcode
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-fuzz}
shift || true
seconds=${FUZZ_SECONDS:-60}
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=(Transcode Comment Metadata ColourProfile Png Heif Webp)

declare -A seedsOf=([Transcode]=transcode [Comment]=comment [Metadata]=metadata [ColourProfile]=colour-profile
                    [Png]=png [Heif]=heif [Webp]=webp)
# Leaks inside the format libraries themselves are not findings of ours.
export LSAN_OPTIONS=suppressions=$here/lsan-suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}
failed=()
for target in "${targets[@]}"; do
  program=$build/fuzz/fuzz_$target
  [[ -x $program ]] || { echo "fuzz: $program is not built (make fuzz builds it)" >&2; exit 2; }
  corpus=$build/fuzz/corpus/$target
  findings=$build/fuzz/findings/$target
  log=$build/fuzz/logs/$target.log
  mkdir -p "$corpus" "$findings" "$(dirname "$log")"
  inputs=("$corpus" "$build/fuzz/seeds/${seedsOf[$target]}")
  regressions=$here/../tests/fuzz-regressions/${seedsOf[$target]}
  [[ -d $regressions ]] && inputs+=("$regressions")
  echo "== fuzz_$target for ${seconds}s (log: $log)"
  "$program" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 -max_len=16384 -print_final_stats=1 \
    -artifact_prefix="$findings/" "${inputs[@]}" >"$log" 2>&1
  status=$?
  grep -E '^#[0-9]+' "$log" | tail -n 1
  grep -E '^stat::number_of_executed_units|^Done' "$log"
  if [[ $status -ne 0 ]]; then
    failed+=("$target")
    grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$log" | head -n 5
  fi
done
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzz: findings in ${failed[*]} (inputs under $build/fuzz/findings)" >&2
  exit 1
fi
echo "fuzz: no findings"
