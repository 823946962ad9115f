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
bench_clean() { rm -f "$out/ours.mp4" "$out/theirs.mp4"; }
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
  bench_compare "$name" "$runs" "$out/time.log"
done
