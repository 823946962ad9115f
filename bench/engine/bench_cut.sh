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
bench_clean() { rm -f "$out/ours.mp4" "$out/theirs.mp4"; }
ours=("$cli" cut "$input" "$out/ours.mp4")
theirs=(ffmpeg -nostdin -v error -y -i "$input" -c:v libx264 -b:v 1M -c:a aac "$out/theirs.mp4")
bench_compare cut "$runs" "$out/time.log"
