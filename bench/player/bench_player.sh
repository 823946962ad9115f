#!/usr/bin/env bash
# The preview player against ffplay on the same files, headless: SDL's offscreen video and dummy
# audio drivers for ffplay, the dummy audio driver for ours, a 960 x 540 picture for both.
#   bench/player/bench_player.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../lib.sh"
build="${1:-build}"
rounds="${2:-3}"
bench="$build/bench/bench_player"
[ -x "$bench" ] || { echo "build bench_player first (cmake --build $build --target bench_player)" >&2; exit 1; }
command -v ffplay >/dev/null || { echo "ffplay is needed (Debian package ffmpeg)" >&2; exit 1; }
work="${BENCH_WORK:-/tmp/kelvora-bench-player}"
mkdir -p "$work"

h264="$work/h264_1080p30_8M.mp4"
hevc="$work/hevc_720p30.mp4"
[ -s "$h264" ] || ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=60 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=60 -c:v libx264 -preset veryfast -b:v 8M \
  -c:a aac -b:a 128k "$h264"
[ -s "$hevc" ] || ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30:duration=30 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=30 -c:v libx265 -preset ultrafast \
  -x265-params log-level=error -b:v 3M -c:a aac "$hevc"

field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p"; }

for file in "$h264" "$hevc"; do
  echo "== $(basename "$file")"
  : >"$work/ours.txt"; : >"$work/theirs.txt"
  for ((r = 1; r <= rounds; r++)); do
    "$bench" play "$file" 120 960 540 >>"$work/ours.txt"
    SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy /usr/bin/time -v \
      ffplay -autoexit -x 960 -y 540 -stats "$file" </dev/null >/dev/null 2>"$work/ffplay.log"
    fd=$(tr '\r' '\n' <"$work/ffplay.log" | sed -n 's/.*fd= *\([0-9]*\).*/\1/p' | tail -1)
    av=$(tr '\r' '\n' <"$work/ffplay.log" | sed -n 's/.*A-V: *\([-0-9.]*\).*/\1/p' |
         awk '{ v = $1 < 0 ? -$1 : $1; print v * 1000 }' | sort -n | awk '{ a[NR] = $1 } END { print a[int(NR * 0.95)] }')
    cpu=$(awk -F': ' '/User time|System time/ {s += $2} END {print s}' "$work/ffplay.log")
    kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/ffplay.log")
    echo "cpu_s=$cpu peak_kb=$kb dropped=$fd av_p95_ms=$av" >>"$work/theirs.txt"
  done
  ours_cpu=$(field cpu_s <"$work/ours.txt" | bench_median)
  ours_kb=$(field peak_kb <"$work/ours.txt" | bench_median)
  ours_drop=$(awk '{ for (i = 1; i <= NF; i++) { split($i, kv, "="); if (kv[1] == "dropped_early" || kv[1] == "dropped_late") s += kv[2] } print s; s = 0 }' "$work/ours.txt" | bench_median)
  ours_later=$(field dropped_after_1s <"$work/ours.txt" | bench_median)
  ours_av=$(field av_p95_ms <"$work/ours.txt" | bench_median)
  their_cpu=$(field cpu_s <"$work/theirs.txt" | bench_median)
  their_kb=$(field peak_kb <"$work/theirs.txt" | bench_median)
  their_drop=$(field dropped <"$work/theirs.txt" | bench_median)
  their_av=$(field av_p95_ms <"$work/theirs.txt" | bench_median)
  echo "ours:   cpu ${ours_cpu} s, peak ${ours_kb} KB, dropped ${ours_drop} (after the first second ${ours_later}), A-V p95 ${ours_av} ms"
  echo "ffplay: cpu ${their_cpu} s, peak ${their_kb} KB, dropped ${their_drop}, A-V p95 ${their_av} ms (its own status line)"
  awk -v a="$ours_cpu" -v b="$their_cpu" 'BEGIN { printf "CPU ratio %.2f (target <= 1.2): %s\n", a / b, a / b <= 1.2 ? "met" : "NOT met" }'
  awk -v a="$ours_kb" -v b="$their_kb" 'BEGIN { printf "memory %+.1f MB against ffplay (target <= +50): %s\n", (a - b) / 1024, (a - b) / 1024 <= 50 ? "met" : "NOT met" }'
  awk -v a="$ours_drop" -v b="$their_drop" -v l="$ours_later" 'BEGIN { printf "dropped %d vs %d, %d after the first second (target: none, and at most ffplay): %s\n", a, b, l, (l == 0 && a <= b) ? "met" : "NOT met" }'
  awk -v a="$ours_av" 'BEGIN { printf "A-V offset p95 %.1f ms (target <= 40): %s\n", a, a <= 40 ? "met" : "NOT met" }'

  # Seeks: 20 seeded targets, each against ffmpeg decoding its first picture there.
  "$bench" seek "$file" 20 7 >"$work/seek.txt"
  : >"$work/seekratio.txt"
  while read -r line; do
    t=$(echo "$line" | field target_s); ms=$(echo "$line" | field first_picture_ms)
    base=$( { /usr/bin/time -f "%e" ffmpeg -nostdin -v error -ss "$t" -i "$file" -frames:v 1 -f null - ; } 2>&1 | tail -1)
    awk -v ms="$ms" -v b="$base" 'BEGIN { limit = b * 1000 * 1.3 + 50; printf "%.1f %.1f %d\n", ms, limit, ms <= limit }' >>"$work/seekratio.txt"
  done <"$work/seek.txt"
  awk '{ n++; ok += $3; if ($1 > worst) worst = $1 } END { printf "seeks within 1.3 x ffmpeg + 50 ms: %d of %d (slowest %.0f ms)\n", ok, n, worst }' "$work/seekratio.txt"
done

echo "== paused for 10 s"
"$bench" pause "$h264" 10
echo "== close while opening, playing, seeking, paused"
"$bench" close "$h264"
