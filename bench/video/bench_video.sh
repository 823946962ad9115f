#!/usr/bin/env bash
# Video export benchmark: kelvora-cli video-remove (two rectangles) and video-add (a picture
# watermark) against the plain ffmpeg commands doing the same work with the same encoder settings,
# on a 1920x1080 30 fps 30 s H.264 + AAC file. Runs alternate (ours, theirs, ours, ...) so both see
# the same machine state; prints median wall time and peak memory.
#
#   bench/video/bench_video.sh [RUNS]        (default 5; needs a Release build in build/)
#
# Environment: KELVORA_CLI (default build/kelvora-cli), BENCH_OUT (default bench/out/video).
set -euo pipefail

here="$(cd "$(dirname "$0")/../.." && pwd)"
runs="${1:-5}"
cli="${KELVORA_CLI:-$here/build/kelvora-cli}"
out="${BENCH_OUT:-$here/bench/out/video}"
mkdir -p "$out"
input="$out/in_1080p30_30s.mp4"

. "$here/bench/lib.sh"
bench_require "$cli"
bench_make_input "$input"
# A full-frame transparent picture with a logo in the bottom-right corner, used by both sides.
overlay="$out/overlay.png"
if [ ! -s "$overlay" ]; then
  convert -size 1920x1080 xc:none -fill 'rgba(255,255,255,0.8)' -draw 'roundrectangle 1560,900 1880,1040 20,20' \
    -fill 'rgba(50,94,251,0.9)' -draw 'circle 1640,970 1680,970' "$overlay"
fi
cat >"$out/design.json" <<JSON
{"reference": {"width": 1920, "height": 1080},
 "watermarks": [{"type": "picture", "path": "overlay.png", "x": 0, "y": 0, "width": 1920, "height": 1080,
                 "placement": "custom", "opacity": 100}]}
JSON

measure() { bench_measure "$out/time.log" "$@"; }
median() { bench_median; }

compare() {  # name, our command..., --, their command...
  local name="$1"; shift
  local ours=() theirs=() seen=0
  for a in "$@"; do
    if [ "$a" = "--" ]; then seen=1; continue; fi
    if [ $seen -eq 0 ]; then ours+=("$a"); else theirs+=("$a"); fi
  done
  local ot=() om=() tt=() tm=()
  for i in $(seq 1 "$runs"); do
    rm -rf "$out/ours" "$out/theirs.mp4"; mkdir -p "$out/ours"
    read -r t m _ < <(measure "${ours[@]}"); ot+=("$t"); om+=("$m")
    read -r t m _ < <(measure "${theirs[@]}"); tt+=("$t"); tm+=("$m")
    echo "$name run $i: kelvora ${ot[-1]} s ${om[-1]} KiB | ffmpeg ${tt[-1]} s ${tm[-1]} KiB"
  done
  local a b c d
  a=$(printf '%s\n' "${ot[@]}" | median); c=$(printf '%s\n' "${om[@]}" | median)
  b=$(printf '%s\n' "${tt[@]}" | median); d=$(printf '%s\n' "${tm[@]}" | median)
  printf '%-13s median of %d: kelvora %6.2f s %8d KiB | ffmpeg %6.2f s %8d KiB | ratio %.3f x time, %.3f x memory\n' \
    "$name" "$runs" "$a" "$c" "$b" "$d" "$(awk -v x="$a" -v y="$b" 'BEGIN{print x/y}')" \
    "$(awk -v x="$c" -v y="$d" 'BEGIN{print x/y}')" | tee -a "$out/summary.txt"
}

: >"$out/summary.txt"
compare video-remove \
  "$cli" video-remove --quality small --rect 40,40,300,120 --rect 1500,900,360,140 --output-dir "$out/ours" "$input" -- \
  ffmpeg -nostdin -v error -y -i "$input" \
    -vf "delogo=x=40:y=40:w=300:h=120:show=0,delogo=x=1500:y=900:w=360:h=140:show=0" \
    -c:v libx264 -b:v 1M -c:a aac "$out/theirs.mp4"
compare video-add \
  "$cli" video-add --quality small --design "$out/design.json" --output-dir "$out/ours" "$input" -- \
  ffmpeg -nostdin -v error -y -i "$input" -i "$overlay" \
    -filter_complex "[1:v]scale=1920:1080[p];[0:v][p]overlay=x=0:y=0" \
    -c:v libx264 -b:v 1M -c:a aac "$out/theirs.mp4"
echo "targets: <= 1.05 x ffmpeg's wall time, <= 1.2 x its peak memory"
