#!/usr/bin/env bash
# Unblending quality and speed on real photographs. Not a test: it prints figures; the targets are
# in bench/README.md. The photographs are Debian's mate-backgrounds (its nature/ folder), fetched
# by this script into a cache folder with apt-get download (no root needed) and unpacked there.
#
#   bench/photo/bench_deblend_quality.sh [DEBLEND_QUALITY] [CACHE_DIR]
#
# DEBLEND_QUALITY defaults to build/bench/deblend_quality (cmake --build build --target
# deblend_quality); CACHE_DIR to ~/.cache/kelvora-bench.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
prog="${1:-$repo/build/bench/deblend_quality}"
cache="${2:-${XDG_CACHE_HOME:-$HOME/.cache}/kelvora-bench}"
[[ -x "$prog" ]] || { echo "deblend_quality not found; build it (--target deblend_quality) or pass its path" >&2; exit 2; }

photos="$cache/mate-backgrounds/usr/share/backgrounds/mate/nature"
if [[ ! -d "$photos" ]]; then
  mkdir -p "$cache/mate-backgrounds"
  (cd "$cache" && apt-get download mate-backgrounds >/dev/null)
  dpkg -x "$(ls -t "$cache"/mate-backgrounds_*.deb | head -1)" "$cache/mate-backgrounds"
fi
shopt -s nullglob
files=("$photos"/*.jpg)
(( ${#files[@]} )) || { echo "no photographs in $photos" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "photographs: ${#files[@]} from $photos"
"$prog" "$work" "${files[@]}"
