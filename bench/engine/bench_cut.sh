#!/usr/bin/env bash
# Cut benchmark: kelvora-cli cut against the ffmpeg command with the same encoder settings, on a
# 1920x1080 30 fps 30 s H.264 + AAC file. Runs alternate (ours, theirs, ours, ...) so that both see
# the same machine state; prints the median wall time and peak memory of each.
#
#   bench/engine/bench_cut.sh [RUNS]        (default 5; needs a Release build in build/)
#
# Environment: KELVORA_CLI (default build/kelvora-cli), BENCH_OUT (default bench/out/engine).
set -euo pipefail

here="$(cd "$(dirname "$0")/../.." && pwd)"
runs="${1:-5}"
cli="${KELVORA_CLI:-$here/build/kelvora-cli}"
out="${BENCH_OUT:-$here/bench/out/engine}"
mkdir -p "$out"
input="$out/in_1080p30_30s.mp4"

[ -x "$cli" ] || { echo "kelvora-cli not found at $cli (build it first)" >&2; exit 1; }
command -v /usr/bin/time >/dev/null || { echo "/usr/bin/time is needed (apt-get install time)" >&2; exit 1; }

if [ ! -s "$input" ]; then
  echo "making $input"
  ffmpeg -nostdin -v error -y \
    -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=30 \
    -f lavfi -i sine=frequency=440:sample_rate=44100:duration=30 \
    -c:v libx264 -preset veryfast -b:v 8M -c:a aac -b:a 128k "$input"
fi

# Runs one command under /usr/bin/time -v; prints "seconds kilobytes".
measure() {
  local log="$out/time.log"
  /usr/bin/time -v "$@" >/dev/null 2>"$log" || { echo "failed: $*" >&2; cat "$log" >&2; exit 1; }
  local wall kb
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$log" |
         awk -F: '{ if (NF == 3) print $1*3600 + $2*60 + $3; else print $1*60 + $2 }')
  kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")
  echo "$wall $kb"
}

median() { sort -n | awk '{ a[NR] = $1 } END { if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

ours_t=() ours_m=() theirs_t=() theirs_m=()
for i in $(seq 1 "$runs"); do
  rm -f "$out/ours.mp4" "$out/theirs.mp4"
  read -r t m < <(measure "$cli" cut "$input" "$out/ours.mp4")
  ours_t+=("$t"); ours_m+=("$m")
  read -r t m < <(measure ffmpeg -nostdin -v error -y -i "$input" -c:v libx264 -b:v 1M -c:a aac "$out/theirs.mp4")
  theirs_t+=("$t"); theirs_m+=("$m")
  echo "run $i: kelvora ${ours_t[-1]} s ${ours_m[-1]} KiB | ffmpeg ${theirs_t[-1]} s ${theirs_m[-1]} KiB"
done

ot=$(printf '%s\n' "${ours_t[@]}" | median); om=$(printf '%s\n' "${ours_m[@]}" | median)
tt=$(printf '%s\n' "${theirs_t[@]}" | median); tm=$(printf '%s\n' "${theirs_m[@]}" | median)
echo
echo "median over $runs runs ($(nproc) cores):"
printf '  kelvora-cli cut  %7.2f s  %8d KiB\n' "$ot" "$om"
printf '  ffmpeg           %7.2f s  %8d KiB\n' "$tt" "$tm"
awk -v a="$ot" -v b="$tt" -v c="$om" -v d="$tm" \
  'BEGIN { printf "  ratio            %7.3f x  %8.3f x   (targets: <= 1.05 x time, <= 1.2 x memory)\n", a / b, c / d }'
