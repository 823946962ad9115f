#!/usr/bin/env bash
# Removal quality on packaged photographs (Debian's mate-backgrounds, its nature/ photos and the
# elephants): PSNR inside text-shaped marks for Telea and the fine method, and their times.
# Not a test: it prints figures and whether each target is met.
#
#   bench/photo/inpaint_quality.sh [INPAINT_QUALITY]
#
# INPAINT_QUALITY defaults to the inpaint_quality program of build-photo/ or build/ of the
# repository (cmake --build BUILD --target inpaint_quality).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
photos=/usr/share/backgrounds/mate
if [[ ! -d "$photos/nature" ]]; then
  echo "the photographs come from the Debian package mate-backgrounds: apt-get install mate-backgrounds"
  exit 0
fi
prog="${1:-}"
if [[ -z "$prog" ]]; then
  for c in "$repo/build-photo/bench/inpaint_quality" "$repo/build/bench/inpaint_quality"; do
    [[ -x "$c" ]] && { prog="$c"; break; }
  done
fi
[[ -x "$prog" ]] || { echo "inpaint_quality not found; build it (--target inpaint_quality) or pass its path" >&2; exit 2; }
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
exec "$prog" "$photos"/nature/*.jpg "$photos"/abstract/Elephants.jpg
