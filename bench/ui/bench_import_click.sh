#!/usr/bin/env bash
# How fast the window answers a click while an import probes a slow folder (one video, a FIFO,
# an empty file and forty damaged 4 MB videos). Runs the smoke flow video-import-busy ROUNDS times
# (default 5): each round clicks "添加文件" once before the import and once while it runs, and takes
# the time from the click to the file picker having the focus (xdotool's click, the picker's own
# construction and a 10 ms poll of the focus included). Target: 300 ms during the import.
#
# usage: bench/ui/bench_import_click.sh [KELVORA] [ROUNDS]   (a Release build in build/)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
app="${1:-$root/build/kelvora}"
rounds="${2:-5}"
out="$root/bench/out/ui/import-click"
mkdir -p "$out"
idle=() busy=()
for round in $(seq "$rounds"); do
  lines="$(bash "$root/tests/smoke/smoke_flow.sh" "$app" video-import-busy "$out" | grep -o 'answered [0-9]* ms after the click, [a-z ]*')" ||
    { echo "round $round: the flow failed (see $out)" >&2; exit 1; }
  a="$(grep 'with no import' <<<"$lines" | awk '{print $2}')"
  b="$(grep 'during the import' <<<"$lines" | awk '{print $2}')"
  echo "round $round: $a ms with no import, $b ms during the import"
  idle+=("$a")
  busy+=("$b")
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
worst="$(printf '%s\n' "${busy[@]}" | sort -n | tail -n 1)"
verdict="not met"
[ "$worst" -le 300 ] && verdict=met
echo "with no import: median $(median "${idle[@]}") ms"
echo "during the import: median $(median "${busy[@]}") ms, worst $worst ms (target <= 300 ms: $verdict)"
