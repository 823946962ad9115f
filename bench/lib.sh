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

# Runs the commands in the arrays ours and theirs in turn (ours first) RUNS times, calling
# bench_clean (the caller's) before each pair so that both see the same machine state. Prints every
# run, then the medians of wall time, CPU time and peak memory of each, the ratios of the medians
# and the median of the per-run wall-time ratios.
bench_compare() {  # name runs time-log
  local name="$1" runs="$2" log="$3" i t m c
  local ot=() om=() oc=() tt=() tm=() tc=() pair=()
  for i in $(seq 1 "$runs"); do
    bench_clean
    read -r t m c < <(bench_measure "$log" "${ours[@]}")
    ot+=("$t"); om+=("$m"); oc+=("$c")
    read -r t m c < <(bench_measure "$log" "${theirs[@]}")
    tt+=("$t"); tm+=("$m"); tc+=("$c")
    pair+=("$(awk -v a="${ot[-1]}" -v b="$t" 'BEGIN { print a / b }')")
    echo "$name run $i: kelvora ${ot[-1]} s (cpu ${oc[-1]} s) ${om[-1]} KiB |" \
         "ffmpeg $t s (cpu $c s) $m KiB   (load $(cut -d' ' -f1 /proc/loadavg))"
  done
  local a b e f g h p
  a=$(printf '%s\n' "${ot[@]}" | bench_median); b=$(printf '%s\n' "${tt[@]}" | bench_median)
  e=$(printf '%s\n' "${oc[@]}" | bench_median); f=$(printf '%s\n' "${tc[@]}" | bench_median)
  g=$(printf '%s\n' "${om[@]}" | bench_median); h=$(printf '%s\n' "${tm[@]}" | bench_median)
  p=$(printf '%s\n' "${pair[@]}" | bench_median)
  echo
  echo "$name: median over $runs runs ($(nproc) cores, load average now: $(cut -d' ' -f1-3 /proc/loadavg)):"
  printf '  kelvora-cli  wall %7.2f s  cpu %7.2f s  peak %8d KiB\n' "$a" "$e" "$g"
  printf '  ffmpeg       wall %7.2f s  cpu %7.2f s  peak %8d KiB\n' "$b" "$f" "$h"
  awk -v a="$a" -v b="$b" -v e="$e" -v f="$f" -v g="$g" -v h="$h" -v p="$p" \
    'BEGIN { printf "  ratio        wall %7.3f x (median of per-run ratios %.3f x)  cpu %.3f x  peak %.3f x\n", a / b, p, e / f, g / h
             print "  targets: wall <= 1.05 x, peak memory <= 1.2 x\n" }'
}

# Median of the numbers on standard input, one per line.
bench_median() { sort -n | awk '{ a[NR] = $1 } END { if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

bench_require() {  # cli path
  [ -x "$1" ] || { echo "kelvora-cli not found at $1 (build it first)" >&2; exit 1; }
  command -v /usr/bin/time >/dev/null || { echo "/usr/bin/time is needed (apt-get install time)" >&2; exit 1; }
}

# The folder of mate-backgrounds' nature photographs: the installed package's, else the package
# fetched once into a cache and unpacked there (no root needed). Prints the folder.
bench_mate_photos() {
  local photos=/usr/share/backgrounds/mate/nature
  if [ ! -d "$photos" ]; then
    local cache="${XDG_CACHE_HOME:-$HOME/.cache}/kelvora-bench"
    photos="$cache/mate-backgrounds/usr/share/backgrounds/mate/nature"
    if [ ! -d "$photos" ]; then
      mkdir -p "$cache/mate-backgrounds"
      (cd "$cache" && apt-get download mate-backgrounds >/dev/null)
      dpkg -x "$(ls -t "$cache"/mate-backgrounds_*.deb | head -1)" "$cache/mate-backgrounds"
    fi
  fi
  echo "$photos"
}
