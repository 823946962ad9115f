# Shared pieces of the benchmark scripts; source it, do not run it.

# The common input: 1920x1080, 30 fps, 30 s, H.264 + AAC (testsrc2 and a sine tone). Made once.
bench_make_input() {
  local input="$1"
  [ -s "$input" ] && return 0
  echo "making $input"
  ffmpeg -nostdin -v error -y \
    -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=30 \
    -f lavfi -i sine=frequency=440:sample_rate=44100:duration=30 \
    -c:v libx264 -preset veryfast -b:v 8M -c:a aac -b:a 128k "$input"
}

# The encoder settings the engine picks for these inputs, given to ffmpeg too so that both encode
# the same way: H.264 at 1 Mbit/s with at most two B-frames and qcompress 0.5, AAC at the engine's
# default rate for 44100 Hz (44100 / 2000 x 16 kbit/s = 352 kbit/s). Left to its own default,
# ffmpeg's AAC encoder aims lower (69 kbit/s on the mono tone) and searches far less: on the 720p
# clip a third of a second of CPU, all of the difference between the two programs there.
# BENCH_PLAIN_FFMPEG=1 keeps ffmpeg's defaults instead.
if [ "${BENCH_PLAIN_FFMPEG:-0}" = 1 ]; then
  bench_encoder=(-c:v libx264 -b:v 1M -c:a aac)
else
  bench_encoder=(-c:v libx264 -b:v 1M -bf 2 -qcomp 0.5 -c:a aac -b:a 352k)
fi

# Runs one command under /usr/bin/time -v (log in $1); prints "wall-seconds kilobytes cpu-seconds".
bench_measure() {
  local log="$1"; shift
  /usr/bin/time -v "$@" >/dev/null 2>"$log" || { echo "failed: $*" >&2; cat "$log" >&2; exit 1; }
  local wall kb cpu
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$log" |
         awk -F: '{ if (NF == 3) print $1*3600 + $2*60 + $3; else print $1*60 + $2 }')
  kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")
  cpu=$(awk -F': ' '/User time|System time/ {s += $2} END {print s}' "$log")
  echo "$wall $kb $cpu"
}

# Median of the numbers on standard input, one per line.
bench_median() { sort -n | awk '{ a[NR] = $1 } END { if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

bench_require() {  # cli path
  [ -x "$1" ] || { echo "kelvora-cli not found at $1 (build it first)" >&2; exit 1; }
  command -v /usr/bin/time >/dev/null || { echo "/usr/bin/time is needed (apt-get install time)" >&2; exit 1; }
}
