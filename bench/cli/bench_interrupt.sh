#!/bin/bash
# Time from the first SIGINT (or SIGTERM) to the end of a running kelvora-cli job, for every engine
# command and both video batches. Target: under 1 s each, and nothing left in the output folder.
#
#   bench/cli/bench_interrupt.sh [KELVORA_CLI] [ROUNDS]
set -u
cli="${1:-build/kelvora-cli}"
rounds="${2:-3}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30:duration=30 \
  -f lavfi -i sine=duration=30 -c:v libx264 -preset ultrafast -c:a aac -shortest "$work/in.mp4"
ffmpeg -nostdin -v error -y -i "$work/in.mp4" -an -c copy "$work/mute.mp4"
ffmpeg -nostdin -v error -y -f lavfi -i color=c=white:s=64x32 -frames:v 1 "$work/logo.png"
echo '{"watermarks": [{"type": "picture", "path": "logo.png", "width": 64, "placement": "grid", "cell": 8}]}' \
  >"$work/design.json"

jobs=(
  "cut|cut $work/in.mp4 OUT/o.mp4"
  "convert|convert $work/in.mp4 OUT/o.webm"
  "reverse|reverse $work/in.mp4 OUT/o.mp4"
  "merge|merge OUT/o.mp4 $work/in.mp4 $work/in.mp4"
  "segment|segment $work/in.mp4 --range 0-29 --output-dir OUT"
  "title|title $work/in.mp4 OUT/o.mp4 --picture $work/logo.png --duration 1"
  "pad-audio|pad-audio $work/mute.mp4 OUT/o.webm"
  "video-add|video-add --design $work/design.json --output-dir OUT $work/in.mp4 $work/in.mp4"
  "video-remove|video-remove --rect 10,10,50,40 --output-dir OUT $work/in.mp4 $work/in.mp4"
)
fail=0
for sig in INT TERM; do
  for entry in "${jobs[@]}"; do
    name="${entry%%|*}"
    worst=0
    for ((r = 0; r < rounds; r++)); do
      out="$work/out"
      rm -rf "$out" && mkdir "$out"
      args="${entry#*|}"
      args="${args//OUT/$out}"
      # shellcheck disable=SC2086
      "$cli" $args >/dev/null 2>&1 &
      pid=$!
      # Under way: something is on disk.
      until [ -n "$(ls -A "$out")" ] || ! kill -0 $pid 2>/dev/null; do sleep 0.01; done
      sleep 0.3
      if ! kill -0 $pid 2>/dev/null; then
        echo "  $name ended before the signal (input too short for this machine)"
        fail=1
        continue
      fi
      start=$(date +%s.%N)
      kill -$sig $pid
      wait $pid
      end=$(date +%s.%N)
      took=$(echo "$end - $start" | bc)
      (($(echo "$took > $worst" | bc))) && worst=$took
      if [ -n "$(ls -A "$out")" ]; then
        echo "  $name SIG$sig left: $(ls -A "$out")"
        fail=1
      fi
    done
    verdict=met
    (($(echo "$worst >= 1" | bc))) && verdict=MISSED && fail=1
    printf '%-13s SIG%-4s worst of %d: %.3f s  %s\n' "$name" "$sig" "$rounds" "$worst" "$verdict"
  done
done
exit $fail
