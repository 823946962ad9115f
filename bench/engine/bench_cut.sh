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

# Runs one command under /usr/bin/time -v; prints "wall-seconds kilobytes cpu-seconds".
measure() {
  local log="$out/time.log"
  /usr/bin/time -v "$@" >/dev/null 2>"$log" || { echo "failed: $*" >&2; cat "$log" >&2; exit 1; }
  local wall kb cpu
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$log" |
         awk -F: '{ if (NF == 3) print $1*3600 + $2*60 + $3; else print $1*60 + $2 }')
  kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")
  cpu=$(awk -F': ' '/User time|System time/ {s += $2} END {print s}' "$log")
  echo "$wall $kb $cpu"
}

median() { sort -n | awk '{ a[NR] = $1 } END { if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

ours_t=() ours_m=() ours_c=() theirs_t=() theirs_m=() theirs_c=() pair=()
for i in $(seq 1 "$runs"); do
  rm -f "$out/ours.mp4" "$out/theirs.mp4"
  read -r t m c < <(measure "$cli" cut "$input" "$out/ours.mp4")
  ours_t+=("$t"); ours_m+=("$m"); ours_c+=("$c")
  read -r t m c < <(measure ffmpeg -nostdin -v error -y -i "$input" -c:v libx264 -b:v 1M -c:a aac "$out/theirs.mp4")
  theirs_t+=("$t"); theirs_m+=("$m"); theirs_c+=("$c")
  pair+=("$(awk -v a="${ours_t[-1]}" -v b="$t" 'BEGIN { print a / b }')")
  echo "run $i: kelvora ${ours_t[-1]} s (cpu ${ours_c[-1]} s) ${ours_m[-1]} KiB |" \
       "ffmpeg $t s (cpu $c s) $m KiB"
done

ot=$(printf '%s\n' "${ours_t[@]}" | median); om=$(printf '%s\n' "${ours_m[@]}" | median)
oc=$(printf '%s\n' "${ours_c[@]}" | median)
tt=$(printf '%s\n' "${theirs_t[@]}" | median); tm=$(printf '%s\n' "${theirs_m[@]}" | median)
tc=$(printf '%s\n' "${theirs_c[@]}" | median)
pr=$(printf '%s\n' "${pair[@]}" | median)
echo
echo "median over $runs runs ($(nproc) cores, load average now: $(cut -d' ' -f1-3 /proc/loadavg)):"
printf '  kelvora-cli cut  wall %7.2f s  cpu %7.2f s  peak %8d KiB\n' "$ot" "$oc" "$om"
printf '  ffmpeg           wall %7.2f s  cpu %7.2f s  peak %8d KiB\n' "$tt" "$tc" "$tm"
awk -v a="$ot" -v b="$tt" -v c="$om" -v d="$tm" -v e="$oc" -v f="$tc" -v p="$pr" \
  'BEGIN { printf "  ratio            wall %7.3f x (median of per-run ratios %.3f x)  cpu %.3f x  peak %.3f x\n", a / b, p, e / f, c / d
           print "  targets: wall <= 1.05 x, peak memory <= 1.2 x" }'
