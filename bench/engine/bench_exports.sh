#!/usr/bin/env bash
# Export benchmark on a short and a long clip: kelvora-cli cut, video-remove (two rectangles) and
# video-add (a full-frame picture) against the ffmpeg commands doing the same work with the same
# encoder settings (H.264 at 1 Mbit/s, AAC; two delogo filters; overlay of the same picture). Clips:
# 1280x720 30 fps 10 s and 1920x1080 30 fps 30 s, H.264 + AAC, made once. Runs alternate (ours,
# theirs, ours, ...); prints per case the medians of wall time, CPU time and peak memory and the
# median of the per-run wall-time ratios.
#
#   bench/engine/bench_exports.sh [RUNS] [CASE...]   (default 5 runs; cases: {cut,remove,add}-{720p,1080p},
#                                                     default all six)
#
# Environment: KELVORA_CLI (default build/kelvora-cli), BENCH_OUT (default bench/out/engine).
set -euo pipefail

here="$(cd "$(dirname "$0")/../.." && pwd)"
runs="${1:-5}"
shift || true
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(cut-720p remove-720p add-720p cut-1080p remove-1080p add-1080p)
cli="${KELVORA_CLI:-$here/build/kelvora-cli}"
out="${BENCH_OUT:-$here/bench/out/engine}"
mkdir -p "$out"

. "$here/bench/lib.sh"
bench_require "$cli"
bench_make_input "$out/in_1080p30_30s.mp4"
if [ ! -s "$out/in_720p30_10s.mp4" ]; then
  echo "making $out/in_720p30_10s.mp4"
  ffmpeg -nostdin -v error -y \
    -f lavfi -i testsrc2=size=1280x720:rate=30:duration=10 \
    -f lavfi -i sine=frequency=440:sample_rate=44100:duration=10 \
    -c:v libx264 -preset veryfast -b:v 4M -c:a aac -b:a 128k "$out/in_720p30_10s.mp4"
fi
# Per size: a full-frame transparent picture with a logo in the bottom-right corner, and a design
# that lays it over the whole frame.
for size in 1280x720 1920x1080; do
  w=${size%x*} h=${size#*x}
  [ -s "$out/overlay_$size.png" ] ||
    convert -size "$size" xc:none -fill 'rgba(255,255,255,0.8)' \
      -draw "roundrectangle $((w - 360)),$((h - 180)) $((w - 40)),$((h - 40)) 20,20" \
      -fill 'rgba(50,94,251,0.9)' -draw "circle $((w - 280)),$((h - 110)) $((w - 240)),$((h - 110))" \
      "$out/overlay_$size.png"
  cat >"$out/design_$size.json" <<JSON
{"reference": {"width": $w, "height": $h},
 "watermarks": [{"type": "picture", "path": "overlay_$size.png", "x": 0, "y": 0, "width": $w, "height": $h,
                 "placement": "custom", "opacity": 100}]}
JSON
done

bench_clean() { rm -rf "$out/ours" "$out/theirs.mp4"; mkdir -p "$out/ours"; }
enc=("${bench_encoder[@]}")

for name in "${cases[@]}"; do
  case "$name" in
    *-720p) size=1280x720; input="$out/in_720p30_10s.mp4"
            rects=(40,40,200,80 1000,600,240,90) ;;
    *-1080p) size=1920x1080; input="$out/in_1080p30_30s.mp4"
             rects=(40,40,300,120 1500,900,360,140) ;;
    *) echo "unknown case $name" >&2; exit 2 ;;
  esac
  delogo=""
  for r in "${rects[@]}"; do
    IFS=, read -r x y w h <<<"$r"
    delogo+="${delogo:+,}delogo=x=$x:y=$y:w=$w:h=$h:show=0"
  done
  case "$name" in
    cut-*)
      ours=("$cli" cut "$input" "$out/ours/out.mp4")
      theirs=(ffmpeg -nostdin -v error -y -i "$input" "${enc[@]}" "$out/theirs.mp4") ;;
    remove-*)
      ours=("$cli" video-remove --quality small --rect "${rects[0]}" --rect "${rects[1]}" --output-dir "$out/ours" "$input")
      theirs=(ffmpeg -nostdin -v error -y -i "$input" -vf "$delogo" "${enc[@]}" "$out/theirs.mp4") ;;
    add-*)
      ours=("$cli" video-add --quality small --design "$out/design_$size.json" --output-dir "$out/ours" "$input")
      theirs=(ffmpeg -nostdin -v error -y -i "$input" -i "$out/overlay_$size.png"
              -filter_complex "[1:v]scale=${size/x/:}[p];[0:v][p]overlay=x=0:y=0" "${enc[@]}" "$out/theirs.mp4") ;;
    *) echo "unknown case $name" >&2; exit 2 ;;
  esac
  bench_compare "$name" "$runs" "$out/time.log"
done
