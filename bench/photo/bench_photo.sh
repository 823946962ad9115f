#!/usr/bin/env bash
# Photo benchmarks of kelvora-cli. Not a test: it prints figures and whether each target is met.
#
#   bench/photo/bench_photo.sh [KELVORA_CLI] [ROUNDS]
#
# KELVORA_CLI defaults to $KELVORA_CLI, then build-photo/ or build/ of the repository. ROUNDS
# (default 5) is how many times each side of a comparison runs; the two sides alternate within a
# round and the medians are compared. Needs ImageMagick's convert, g++, pkg-config, Qt 6 and
# OpenCV development files (all Debian 12 packages). Work files go to $BENCH_DIR (default a fresh
# folder under /tmp), removed at the end unless KEEP=1.
#
#   (a) photo-add, 20 photos of 12 megapixels, one text and one picture watermark, against
#       ImageMagick compositing a prepared overlay (convert photo overlay.png -composite
#       -quality 100 out.jpg): target at least 2 x faster.
#   (b) the same photo-add against the floor: decoding and encoding the same photos at quality
#       100 with Qt and nothing else: target at most 1.3 x the floor.
#   (c) photo-remove of a 400 x 80 mark on a 24-megapixel photo against a bare program that reads
#       it, runs cv::inpaint on the whole photo with the same mask and writes it: target at most
#       0.85 x the bare program.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
cli="${1:-${KELVORA_CLI:-}}"
if [[ -z "$cli" ]]; then
  for c in "$repo/build-photo/kelvora-cli" "$repo/build/kelvora-cli"; do
    [[ -x "$c" ]] && { cli="$c"; break; }
  done
fi
rounds="${2:-5}"
[[ -x "$cli" ]] || { echo "kelvora-cli not found; pass its path as the first argument" >&2; exit 2; }
for tool in convert g++ pkg-config python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done

work="${BENCH_DIR:-$(mktemp -d /tmp/kelvora-bench-photo.XXXXXX)}"
mkdir -p "$work"
cleanup() { [[ "${KEEP:-0}" == 1 ]] || rm -rf "$work"; }
trap cleanup EXIT
export KELVORA_DATA_DIR="$work/data" XDG_CACHE_HOME="$work/cache" QT_QPA_PLATFORM=offscreen

echo "kelvora-cli: $cli"
echo "work folder: $work"
echo "machine:     $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"

tools="$work/photo_bench_tools"
bare="$work/inpaint_bare"
g++ -O2 -std=c++17 -fPIC "$here/photo_bench_tools.cpp" -o "$tools" $(pkg-config --cflags --libs Qt6Gui)
g++ -O2 -std=c++17 "$here/inpaint_bare.cpp" -o "$bare" $(pkg-config --cflags --libs opencv4)

# Seconds taken by a command (its output discarded).
seconds() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  t1=$(date +%s.%N)
  python3 -c "print(f'{$t1 - $t0:.3f}')"
}
median() { python3 -c "import statistics,sys; print(f'{statistics.median(map(float, sys.argv[1:])):.3f}')" "$@"; }
# Median of the per-round ratios a[i] / b[i]: both sides of a round ran back to back, so a change
# of machine load between rounds cancels out. Arguments: the a values, "--", the b values.
median_ratio() {
  python3 -c "
import statistics, sys
args = sys.argv[1:]; cut = args.index('--'); a = list(map(float, args[:cut])); b = list(map(float, args[cut + 1:]))
print(f'{statistics.median(x / y for x, y in zip(a, b)):.2f}')" "$@"
}
ratio() { python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.2f}')" "$1" "$2"; }
meets() { python3 -c "import sys; a,op,b=float(sys.argv[1]),sys.argv[2],float(sys.argv[3]); print('met' if (a<=b if op=='<=' else a>=b) else 'NOT met')" "$@"; }

# --- photos, watermarks, design ----------------------------------------------------------------
photos="$work/photos"
"$tools" make-photos "$photos" 20 4000 3000
convert -size 400x200 xc:none -fill 'rgba(20,160,230,0.9)' -draw 'roundrectangle 0,0 399,199 40,40' \
  -fill white -pointsize 90 -gravity center -annotate +0+0 'LOGO' "$work/logo.png"
cat >"$work/design.json" <<EOF
{"reference": {"width": 4000, "height": 3000},
 "watermarks": [
   {"type": "text", "text": "© 2026 Studio", "font": {"family": "DejaVu Sans", "height": -150, "weight": 700, "color": "#FFFFFF"},
    "x": 2500, "y": 2650, "width": 1400, "height": 260, "opacity": 70},
   {"type": "picture", "path": "logo.png", "x": 80, "y": 80, "width": 400, "opacity": 100}]}
EOF
# The same two watermarks as one full-size overlay, prepared once for ImageMagick.
convert -size 4000x3000 xc:none "$work/logo.png" -geometry +80+80 -composite \
  -font DejaVu-Sans-Bold -pointsize 150 -fill 'rgba(255,255,255,0.7)' -gravity northwest \
  -annotate +2500+2700 '© 2026 Studio' "$work/overlay.png"

kelvora_add() { rm -rf "$work/out-k"; mkdir -p "$work/out-k"; "$cli" photo-add --design "$work/design.json" --output-dir "$work/out-k" "$photos"/*.jpg; }
magick_add() {
  rm -rf "$work/out-m"; mkdir -p "$work/out-m"
  for p in "$photos"/*.jpg; do convert "$p" "$work/overlay.png" -composite -quality 100 "$work/out-m/$(basename "$p")"; done
}
floor_add() { rm -rf "$work/out-f"; mkdir -p "$work/out-f"; "$tools" floor "$work/out-f" "$photos"/*.jpg; }
kelvora_add_one() { rm -rf "$work/out-k1"; mkdir -p "$work/out-k1"; "$cli" photo-add --design "$work/design.json" --output-dir "$work/out-k1" "$photos/photo_01.jpg"; }
floor_add_one() { rm -rf "$work/out-f1"; mkdir -p "$work/out-f1"; "$tools" floor "$work/out-f1" "$photos/photo_01.jpg"; }

echo
echo "(a)/(b) photo-add: 20 photos 4000 x 3000, one text and one picture watermark, $rounds rounds"
k=(); m=(); f=(); k1=(); f1=(); kp=(); fp=()
for ((r = 1; r <= rounds; r++)); do
  k+=("$(seconds kelvora_add)")
  m+=("$(seconds magick_add)")
  f+=("$(seconds floor_add)")
  k1+=("$(seconds kelvora_add_one)")
  f1+=("$(seconds floor_add_one)")
  # Per photo without the start of the process: (20 photos - 1 photo) / 19.
  kp+=("$(python3 -c "print(f'{(${k[-1]} - ${k1[-1]}) / 19:.3f}')")")
  fp+=("$(python3 -c "print(f'{(${f[-1]} - ${f1[-1]}) / 19:.3f}')")")
  echo "  round $r: kelvora ${k[-1]} s, imagemagick ${m[-1]} s, floor ${f[-1]} s;" \
       "one photo: kelvora ${k1[-1]} s, floor ${f1[-1]} s"
done
mk=$(median "${k[@]}"); mm=$(median "${m[@]}"); mf=$(median "${f[@]}")
echo "  medians: kelvora $mk s, imagemagick $mm s, floor $mf s; one photo: kelvora $(median "${k1[@]}") s, floor $(median "${f1[@]}") s"
echo "  ratio of the medians: imagemagick / kelvora $(ratio "$mm" "$mk") x, kelvora / floor $(ratio "$mk" "$mf") x"
speedup=$(median_ratio "${m[@]}" -- "${k[@]}"); overfloor=$(median_ratio "${k[@]}" -- "${f[@]}")
perphoto=$(median_ratio "${kp[@]}" -- "${fp[@]}")
echo "  (a) imagemagick / kelvora = $speedup x (median of round ratios; target >= 2): $(meets "$speedup" '>=' 2)"
echo "  (b) kelvora / floor       = $overfloor x (median of round ratios; target <= 1.3): $(meets "$overfloor" '<=' 1.3)"
echo "      per photo, process start excluded: kelvora $(median "${kp[@]}") s, floor $(median "${fp[@]}") s = $perphoto x"

# --- photo-remove -----------------------------------------------------------------------------
big="$work/big"
"$tools" make-photos "$big" 1 6000 4000
mark="2800,3600,400,80"
kelvora_remove() { rm -rf "$work/out-r"; mkdir -p "$work/out-r"; "$cli" photo-remove --rect "$mark" --output-dir "$work/out-r" "$big/photo_01.jpg"; }
bare_remove() { "$bare" "$big/photo_01.jpg" "$work/bare.jpg" 2800 3600 400 80; }

echo
echo "(c) photo-remove: a 400 x 80 mark on 6000 x 4000, $rounds rounds"
kr=(); br=()
for ((r = 1; r <= rounds; r++)); do
  kr+=("$(seconds kelvora_remove)")
  br+=("$(seconds bare_remove)")
  echo "  round $r: kelvora ${kr[-1]} s, bare ${br[-1]} s"
done
mkr=$(median "${kr[@]}"); mbr=$(median "${br[@]}")
share=$(median_ratio "${kr[@]}" -- "${br[@]}")
echo "  medians: kelvora $mkr s, bare $mbr s (ratio of the medians $(ratio "$mkr" "$mbr") x)"
echo "  (c) kelvora / bare = $share x (median of round ratios; target <= 0.85): $(meets "$share" '<=' 0.85)"
# Same pixels as the bare program (the crop is exact); both are JPEG quality 95 from the same mat.
if cmp -s "$work/bare.jpg" "$work"/out-r/*.jpg; then echo "  output identical to the bare program's"; else echo "  output differs from the bare program's"; fi
