#!/usr/bin/env bash
# Output quality benchmark: kelvora-cli video-remove at each --quality on 1080p clips with real
# detail (photographs of foliage and flowers from the mate-backgrounds package, panned, with film
# grain), SSIM and PSNR against the source outside the rectangle, sizes, and the wall time of
# --keep-outside with a range of a tenth of the video against encoding the whole video.
#
# usage: bench/video/bench_quality.sh [SECONDS]   (default 12; KELVORA_CLI, BENCH_OUT override the paths;
#   BENCH_PHOTOS="A.jpg B.png" other photographs, the first one also for --keep-outside;
#   BENCH_QUALITIES="same small 8000" the settings measured)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
# shellcheck source=../lib.sh
source "$here/../lib.sh"
cli="${KELVORA_CLI:-$root/build/kelvora-cli}"
out="${BENCH_OUT:-$root/bench/out/video-quality}"
seconds="${1:-12}"
# The photographs: the installed package's, else fetched once into a cache (no root needed).
photos="$(bench_mate_photos)"
read -r -a clip_photos <<<"${BENCH_PHOTOS:-$photos/Garden.jpg $photos/GreenMeadow.jpg}"
read -r -a qualities <<<"${BENCH_QUALITIES:-same small 8000}"
rect=40,40,300,100
# Everything below the rectangle and its delogo margin is compared.
below="crop=1920:900:0:180"
[ -x "$cli" ] || { echo "no kelvora-cli at $cli (build first)" >&2; exit 1; }
for p in "${clip_photos[@]}"; do [ -f "$p" ] || { echo "no photograph $p" >&2; exit 1; }; done
mkdir -p "$out"

# A photograph scaled to cover 2112x1188, panned across 1080p at 8 pixels a frame, with temporal
# grain; camera-like H.264 at 12 Mbit/s, GOPs of one second, AAC at 128 kbit/s.
make_clip() {
  local photo="$1" clip="$2"
  [ -s "$clip" ] && return 0
  echo "making $clip"
  ffmpeg -nostdin -v error -y -loop 1 -framerate 25 -i "$photo" \
    -f lavfi -i "sine=frequency=330:sample_rate=48000:duration=$seconds" \
    -vf "scale=2112:1188:force_original_aspect_ratio=increase,crop=2112:1188,crop=1920:1080:'mod(n*8,192)':'mod(n*4,108)',noise=alls=6:allf=t,format=yuv420p" \
    -t "$seconds" -c:v libx264 -preset medium -b:v 12M -maxrate 16M -bufsize 24M -g 25 -c:a aac -b:a 128k \
    -shortest "$clip"
}

# metric SOURCE OUTPUT: "ssim psnr" below the rectangle.
metric() {
  local log
  log="$(ffmpeg -nostdin -i "$1" -i "$2" -lavfi "[0:v]$below,split[a0][a1];[1:v]$below,split[b0][b1];[a0][b0]ssim;[a1][b1]psnr" \
    -f null - 2>&1)"
  echo "$(grep -o 'All:[0-9.]*' <<<"$log" | head -1 | cut -d: -f2) $(grep -o 'average:[0-9.inf]*' <<<"$log" | head -1 | cut -d: -f2)"
}

printf '| Clip | Setting | SSIM | PSNR (dB) | Size (x source) | Wall (s) |\n|---|---|---|---|---|---|\n' >"$out/table.md"
names=()
for photo in "${clip_photos[@]}"; do
  name="$(basename "${photo%.*}")"
  names+=("$name")
  clip="$out/$name.mp4"
  make_clip "$photo" "$clip"
  src_bytes=$(stat -c %s "$clip")
  for q in "${qualities[@]}"; do
    rm -rf "$out/$name-$q"
    read -r wall _ _ < <(bench_measure "$out/time.log" "$cli" video-remove --rect "$rect" --quality "$q" \
      --output-dir "$out/$name-$q" "$clip")
    o=("$out/$name-$q"/*.mp4)
    read -r ssim psnr < <(metric "$clip" "${o[0]}")
    size=$(awk -v a="$(stat -c %s "${o[0]}")" -v b="$src_bytes" 'BEGIN { printf "%.2f", a / b }')
    echo "$name $q: SSIM $ssim, PSNR $psnr dB, size $size x, $wall s"
    echo "| $name | $q | $ssim | $psnr | $size | $wall |" >>"$out/table.md"
  done
done

# Keep-outside: a tenth of the video, in its middle, against the whole video encoded (the default
# quality both times).
clip="$out/${names[0]}.mp4"
start=$(awk -v s="$seconds" 'BEGIN { printf "%.2f", s * 0.45 }')
end=$(awk -v s="$seconds" 'BEGIN { printf "%.2f", s * 0.55 }')
rm -rf "$out/keep" "$out/whole"
read -r keep_wall _ _ < <(bench_measure "$out/time.log" "$cli" video-remove --rect "$rect" --start "$start" --end "$end" \
  --keep-outside --output-dir "$out/keep" "$clip")
whole_wall=$(awk -v n="$(grep "| ${names[0]} | same |" "$out/table.md" | cut -d'|' -f7)" 'BEGIN { print n + 0 }')
k=("$out/keep"/*.mp4)
# Packets outside the re-encoded GOPs (from the last key frame at or before the start to the first
# at or after the end) against the source's, by MD5.
sums() { ffmpeg -nostdin -v error -i "$1" -map 0:v -c copy -f framemd5 - | awk -F', *' '!/^#/ { print $3, $6 }'; }
tb=$(ffprobe -v error -select_streams v:0 -show_entries stream=time_base -of csv=p=0 "$clip")
keys() { ffprobe -v error -select_streams v:0 -show_entries packet=pts,flags -of csv=p=0 "$clip" |
  awk -F, -v tb="${tb#*/}" '$2 ~ /K/ { print $1 / tb }'; }
lo=$(keys | awk -v s="$start" '$1 <= s + 0 { k = $1 } END { print k + 0 }')
hi=$(keys | awk -v e="$end" '$1 >= e + 0 && !found { print $1; found = 1 } END { if (!found) print 1e9 }')
outside() { awk -v tb="${tb#*/}" -v lo="$lo" -v hi="$hi" '{ t = $1 / tb; if (t < lo || t >= hi) print }'; }
total=$(sums "$clip" | outside | wc -l)
same=$(comm -12 <(sums "$clip" | outside | sort) <(sums "${k[0]}" | outside | sort) | wc -l)
d_in=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$clip")
d_out=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "${k[0]}")
ratio=$(awk -v a="$keep_wall" -v b="$whole_wall" 'BEGIN { printf "%.3f", a / b }')
echo "keep-outside $start-$end s: $keep_wall s against $whole_wall s for the whole video ($ratio x, target 0.3 x);" \
  "$same of $total packets outside the re-encoded GOPs identical; duration $d_out s (source $d_in s)"
{
  echo
  echo "| Keep-outside ($start-$end s of $seconds s) | wall (s) | whole video (s) | ratio | identical packets outside | duration (source) |"
  echo "|---|---|---|---|---|---|"
  echo "| ${names[0]} | $keep_wall | $whole_wall | $ratio x | $same / $total | $d_out s ($d_in s) |"
} >>"$out/table.md"
cat "$out/table.md"
