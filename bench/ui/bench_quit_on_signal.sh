#!/usr/bin/env bash
# How fast the desktop program ends on SIGTERM while a video export runs and the player plays.
# Runs the smoke flow video-export-sigterm ROUNDS times (default 5) and prints the time from the
# signal to the end of the process, each round and the median. Target: within 1 s.
#
# usage: bench/ui/bench_quit_on_signal.sh [KELVORA] [ROUNDS]   (a Release build in build/)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
app="${1:-$root/build/kelvora}"
rounds="${2:-5}"
out="$root/bench/out/ui/quit-on-signal"
mkdir -p "$out"
times=()
for round in $(seq "$rounds"); do
  line="$(bash "$root/tests/smoke/smoke_flow.sh" "$app" video-export-sigterm "$out" | grep -o 'ended [0-9]* ms after SIGTERM')" ||
    { echo "round $round: the flow failed (see $out)" >&2; exit 1; }
  ms="$(awk '{print $2}' <<<"$line")"
  echo "round $round: $ms ms"
  times+=("$ms")
done
median="$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}')"
verdict="not met"
[ "${median%.*}" -le 1000 ] && verdict=met
echo "median: $median ms from SIGTERM to the end of the process (target <= 1000 ms: $verdict)"
