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

. "$here/bench/lib.sh"
bench_require "$cli"
bench_make_input "$input"
measure() { bench_measure "$out/time.log" "$@"; }
median() { bench_median; }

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
