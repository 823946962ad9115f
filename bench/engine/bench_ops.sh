#!/usr/bin/env bash
# Engine operations benchmark: kelvora-cli convert --speed 2 and merge against the ffmpeg commands
# that do the same work with the same encoder settings (H.264 at 1 Mbit/s, AAC), on the 1920x1080
# 30 fps 30 s H.264 + AAC file of the cut benchmark. Runs alternate (ours, theirs, ...); prints the
# median wall time, CPU time and peak memory of each.
#
#   bench/engine/bench_ops.sh [RUNS] [CASE...]   (default 5 runs; cases: speed merge)
#
# Environment: KELVORA_CLI (default build/kelvora-cli), BENCH_OUT (default bench/out/engine).
set -euo pipefail

here="$(cd "$(dirname "$0")/../.." && pwd)"
runs="${1:-5}"
shift || true
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(speed merge)
cli="${KELVORA_CLI:-$here/build/kelvora-cli}"
out="${BENCH_OUT:-$here/bench/out/engine}"
mkdir -p "$out"
input="$out/in_1080p30_30s.mp4"

. "$here/bench/lib.sh"
bench_require "$cli"
bench_make_input "$input"
measure() { bench_measure "$out/time.log" "$@"; }
median() { bench_median; }
enc=("${bench_encoder[@]}")

for name in "${cases[@]}"; do
  case "$name" in
    speed)
      ours=("$cli" convert "$input" "$out/ours.mp4" --speed 2)
      theirs=(ffmpeg -nostdin -v error -y -i "$input" -filter_complex "[0:v]setpts=0.5*PTS[v];[0:a]atempo=2[a]"
              -map "[v]" -map "[a]" "${enc[@]}" "$out/theirs.mp4")
      ;;
    merge)
      ours=("$cli" merge "$out/ours.mp4" "$input" "$input")
      theirs=(ffmpeg -nostdin -v error -y -i "$input" -i "$input"
              -filter_complex "[0:v][0:a][1:v][1:a]concat=n=2:v=1:a=1[v][a]" -map "[v]" -map "[a]" "${enc[@]}"
              "$out/theirs.mp4")
      ;;
    *) echo "unknown case $name" >&2; exit 2 ;;
  esac
  ours_t=() ours_m=() ours_c=() theirs_t=() theirs_m=() theirs_c=()
  for i in $(seq 1 "$runs"); do
    rm -f "$out/ours.mp4" "$out/theirs.mp4"
    read -r t m c < <(measure "${ours[@]}")
    ours_t+=("$t"); ours_m+=("$m"); ours_c+=("$c")
    read -r t m c < <(measure "${theirs[@]}")
    theirs_t+=("$t"); theirs_m+=("$m"); theirs_c+=("$c")
    echo "$name run $i: kelvora ${ours_t[-1]} s (cpu ${ours_c[-1]} s) ${ours_m[-1]} KiB |" \
         "ffmpeg $t s (cpu $c s) $m KiB"
  done
  ot=$(printf '%s\n' "${ours_t[@]}" | median); om=$(printf '%s\n' "${ours_m[@]}" | median)
  oc=$(printf '%s\n' "${ours_c[@]}" | median)
  tt=$(printf '%s\n' "${theirs_t[@]}" | median); tm=$(printf '%s\n' "${theirs_m[@]}" | median)
  tc=$(printf '%s\n' "${theirs_c[@]}" | median)
  echo
  echo "$name: median over $runs runs ($(nproc) cores, load average now: $(cut -d' ' -f1-3 /proc/loadavg)):"
  printf '  kelvora-cli  wall %7.2f s  cpu %7.2f s  peak %8d KiB\n' "$ot" "$oc" "$om"
  printf '  ffmpeg       wall %7.2f s  cpu %7.2f s  peak %8d KiB\n' "$tt" "$tc" "$tm"
  awk -v a="$ot" -v b="$tt" -v c="$om" -v d="$tm" -v e="$oc" -v f="$tc" \
    'BEGIN { printf "  ratio        wall %7.3f x  cpu %.3f x  peak %.3f x   (targets: wall <= 1.05 x, peak <= 1.2 x)\n\n", a / b, e / f, c / d }'
done
