#!/usr/bin/env bash
# Unblending a static logo from videos: kelvora-cli video-remove --deblend against delogo (plain
# video-remove) and against the exact inverse with the true opacity, PSNR of the luma over the
# logo's footprint against the clean clip; detect's IoU with the true box (and nothing on a clip
# without a logo); wall times of detect, of --deblend and of delogo.
#
# Clips (1280x720, 25 fps, H.264 crf 18 as a camera writes it): photographs of the
# mate-backgrounds package panned, and zoomed into; a still photograph with another one passing
# under the logo (fixed camera); ffmpeg's mandelbrot and life sources (animation). The logo:
# white text and a frame, 240x80 at (1000,600), blended at 45 % over the clean frames in RGB.
#
# usage: bench/video/deblend_quality.sh [SECONDS]   (default 8; KELVORA_CLI, BENCH_OUT override the paths)
#   BENCH_PHOTOS="PAN ZOOM STILL PASSING" other photographs for the pan, the zoom and the fixed camera
#   (a still one and the one passing through it); BENCH_CLIPS="pan zoom ..." a subset of the clips.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
# shellcheck source=../lib.sh
source "$here/../lib.sh"
cli="${KELVORA_CLI:-$root/build/kelvora-cli}"
out="${BENCH_OUT:-$root/bench/out/video-deblend}"
seconds="${1:-8}"
photos="$(bench_mate_photos)"
read -r -a clip_photos <<<"${BENCH_PHOTOS:-$photos/Garden.jpg $photos/GreenMeadow.jpg $photos/Storm.jpg $photos/LadyBird.jpg}"
read -r -a clips <<<"${BENCH_CLIPS:-pan zoom street mandelbrot life}"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
[ -x "$cli" ] || { echo "no kelvora-cli at $cli (build first)" >&2; exit 1; }
for p in "${clip_photos[@]}"; do [ -f "$p" ] || { echo "no photograph $p" >&2; exit 1; }; done
[ -f "$font" ] || { echo "no font at $font (fonts-dejavu-core)" >&2; exit 1; }
mkdir -p "$out"

lx=1000 ly=600 lw=240 lh=80
alpha=0.45
rect="$((lx - 2)),$((ly - 2)),$((lw + 4)),$((lh + 4))"
footprint="crop=$lw:$lh:$lx:$ly"
enc=(-c:v libx264 -preset medium -crf 18 -g 50 -pix_fmt yuv420p)

# The logo at full strength (its alpha is the shape), and the same at 45 %.
logo="$out/logo.png"
if [ ! -s "$logo" ]; then
  ffmpeg -nostdin -v error -y -f lavfi -i "color=c=white:s=${lw}x${lh},format=rgba" -frames:v 1 \
    -vf "geq=r=255:g=255:b=255:a='255*gt(lt(X,5)+gt(X,W-6)+lt(Y,5)+gt(Y,H-6),0)',drawtext=fontfile=$font:text='TV 24':fontcolor=white:fontsize=52:x=(w-tw)/2:y=(h-th)/2" \
    "$logo"
fi

make_clip() {  # NAME: clean and marked clips
  local name="$1" clean="$out/$1-clean.mp4" marked="$out/$1-marked.mp4"
  if [ ! -s "$clean" ]; then
    echo "making $name"
    case "$name" in
      pan) ffmpeg -nostdin -v error -y -loop 1 -framerate 25 -i "${clip_photos[0]}" -t "$seconds" \
             -vf "scale=1600:900:force_original_aspect_ratio=increase,crop=1600:900,crop=1280:720:'mod(n*3,320)':'mod(n*2,180)'" \
             "${enc[@]}" "$clean" ;;
      zoom) ffmpeg -nostdin -v error -y -loop 1 -framerate 25 -i "${clip_photos[1]}" -t "$seconds" \
              -vf "scale=2560:1440:force_original_aspect_ratio=increase,crop=2560:1440,zoompan=z='1+on*0.004':x='iw/2-iw/zoom/2':y='ih/2-ih/zoom/2':d=1:s=1280x720:fps=25" \
              "${enc[@]}" "$clean" ;;
      street) ffmpeg -nostdin -v error -y -loop 1 -framerate 25 -i "${clip_photos[2]}" -loop 1 -framerate 25 -i "${clip_photos[3]}" \
                -t "$seconds" -filter_complex \
                "[0]scale=1280:720:force_original_aspect_ratio=increase,crop=1280:720[bg];[1]scale=420:280[car];[bg][car]overlay=x='-420+t*(1700/$seconds)':y=560" \
                "${enc[@]}" "$clean" ;;
      mandelbrot) ffmpeg -nostdin -v error -y -f lavfi -i "mandelbrot=s=1280x720:rate=25:start_scale=1.5:end_scale=0.05:end_pts=$((seconds * 25))" \
                    -t "$seconds" "${enc[@]}" "$clean" ;;
      life) ffmpeg -nostdin -v error -y -f lavfi -i "life=s=640x360:rate=25:ratio=0.2:seed=7:mold=20:life_color=#ffd040:death_color=#202080:mold_color=#208040" \
              -t "$seconds" -vf "scale=1280:720:flags=neighbor" "${enc[@]}" "$clean" ;;
    esac
  fi
  if [ ! -s "$marked" ]; then
    ffmpeg -nostdin -v error -y -i "$clean" -i "$logo" -filter_complex \
      "[1]colorchannelmixer=aa=$alpha[l];[0]format=gbrp[b];[b][l]overlay=$lx:$ly:format=gbrp" "${enc[@]}" "$marked"
  fi
}

psnr_y() {  # OUTPUT CLEAN -> PSNR of the luma over the footprint
  ffmpeg -nostdin -i "$1" -i "$2" -lavfi "[0:v]$footprint[a];[1:v]$footprint[b];[a][b]psnr" -f null - 2>&1 |
    grep -o 'PSNR y:[0-9.inf]*' | head -1 | cut -d: -f2
}

# The exact inverse with the true opacity, in RGB, from the marked clip's own decoded frames.
exact_inverse() {  # MARKED OUT
  ffmpeg -nostdin -v error -y -i "$1" -loop 1 -i "$logo" -filter_complex \
    "[1]format=rgba,alphaextract,format=gbrp[a];[0]format=gbrp,$footprint[m];[m][a]blend=all_expr='if(gt(B,0),clip((A-$alpha*B)/(1-$alpha*B/255),0,255),A)':shortest=1" \
    -c:v libx264 -crf 0 -pix_fmt yuv444p "$2"
}

iou() {  # DETECT-JSON -> IoU of its first mark with the true box, 0 without one
  python3 -c '
import json, sys
line = json.loads(sys.stdin.readline())
lx, ly, lw, lh = map(int, sys.argv[1:5])
if not line.get("marks"):
    print(0); sys.exit()
m = line["marks"][0]
ix = max(0, min(m["x"] + m["width"], lx + lw) - max(m["x"], lx))
iy = max(0, min(m["y"] + m["height"], ly + lh) - max(m["y"], ly))
inter = ix * iy
print("%.3f" % (inter / (m["width"] * m["height"] + lw * lh - inter)))' "$lx" "$ly" "$lw" "$lh"
}

printf '| Clip | Logo left in | delogo | --deblend | exact inverse | IoU | detect (s) | delogo (s) | --deblend (s) | ratio |\n' >"$out/table.md"
printf '|---|---|---|---|---|---|---|---|---|---|\n' >>"$out/table.md"
for name in "${clips[@]}"; do
  make_clip "$name"
  clean="$out/$name-clean.mp4" marked="$out/$name-marked.mp4"
  rm -rf "$out/$name-delogo" "$out/$name-deblend"
  read -r det_wall _ _ < <(bench_measure "$out/time.log" "$cli" detect "$marked")
  score=$("$cli" detect "$marked" | iou)
  # Wall times: the median of three runs each, the two taking turns (the machine's load changes).
  delogo_runs=() deblend_runs=()
  for round in 1 2 3; do
    rm -rf "$out/$name-delogo" "$out/$name-deblend"
    read -r w _ _ < <(bench_measure "$out/time.log" "$cli" video-remove --rect "$rect" --output-dir "$out/$name-delogo" "$marked")
    delogo_runs+=("$w")
    read -r w _ _ < <(bench_measure "$out/time.log" "$cli" video-remove --deblend --rect "$rect" --output-dir "$out/$name-deblend" "$marked")
    deblend_runs+=("$w")
  done
  delogo_wall=$(printf '%s\n' "${delogo_runs[@]}" | sort -g | sed -n 2p)
  deblend_wall=$(printf '%s\n' "${deblend_runs[@]}" | sort -g | sed -n 2p)
  d1=("$out/$name-delogo"/*.mp4) d2=("$out/$name-deblend"/*.mp4)
  exact_inverse "$marked" "$out/$name-exact.mkv"
  left=$(psnr_y "$marked" "$clean")
  p_delogo=$(psnr_y "${d1[0]}" "$clean")
  p_deblend=$(psnr_y "${d2[0]}" "$clean")
  p_exact=$(ffmpeg -nostdin -i "$out/$name-exact.mkv" -i "$clean" -lavfi "[1:v]$footprint,format=yuv444p[b];[0:v][b]psnr" -f null - 2>&1 |
    grep -o 'PSNR y:[0-9.inf]*' | head -1 | cut -d: -f2)
  ratio=$(awk -v a="$deblend_wall" -v b="$delogo_wall" 'BEGIN { printf "%.2f", a / b }')
  echo "$name: left $left, delogo $p_delogo, deblend $p_deblend, exact $p_exact dB; IoU $score; detect $det_wall s, delogo $delogo_wall s, deblend $deblend_wall s ($ratio x)"
  echo "| $name | $left | $p_delogo | $p_deblend | $p_exact | $score | $det_wall | $delogo_wall | $deblend_wall | $ratio |" >>"$out/table.md"
done
# A clip without a logo: detect must report none.
none=$("$cli" detect "$out/pan-clean.mp4")
echo "no logo: $none"
echo "" >>"$out/table.md"
echo "Clean pan clip (no logo): $none" >>"$out/table.md"
cat "$out/table.md"
