# The benchmarks' measure: sourced. `label` and `key` name the run; `prep`,
# if set, is evaluated before each of its runs, `width` sets the label's column.
measure() {  # command...: best wall time of 3 runs, and the peak resident size of that run
  local best="" mem="" start end secs kib
  for _ in 1 2 3; do
    rm -f out.bmp
    eval "${prep:-}"
    # Timed to the microsecond here: /usr/bin/time counts hundredths, as
    # coarse as a small pair's whole run.
    start=$EPOCHREALTIME
    if ! /usr/bin/time -f "%M" -o timing "$@" >/dev/null 2>err.txt; then
      printf "  %-${width:-12}s failed: %s\n" "$label" "$(grep -v 'exit status' err.txt | head -n 1)"
      eval "time_$key=0"
      return 0
    fi
    end=$EPOCHREALTIME
    secs=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
    read -r kib < <(tail -n 1 timing)
    if [ -z "$best" ] || awk -v a="$secs" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$secs; mem=$kib; fi
  done
  printf "  %-${width:-12}s %7.3f s  %7.1f MiB\n" "$label" "$best" "$(awk -v k="$mem" 'BEGIN { print k / 1024 }')"
  eval "time_$key=$best"
}

# Two commands in turns, run by run, so that the machine's moods fall on
# both alike: the median wall time of each over `runs` turns and their
# ratio, the first's over the second's (`prep` is evaluated before each run).
# Timed to the microsecond: a floor of a few hundredths of a second is
# more than /usr/bin/time's steps.
wall_time() {  # "command": its wall time in seconds
  local start=$EPOCHREALTIME
  sh -c "$1" >/dev/null 2>&1 || true
  local end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }'
}

turns() {  # runs label_a "command a" label_b "command b"
  local runs=$1 a=() b=() i
  for ((i = 0; i < runs; i++)); do
    eval "${prep:-}"
    a+=("$(wall_time "$3")")
    eval "${prep:-}"
    b+=("$(wall_time "$5")")
  done
  local ma mb
  ma=$(printf '%s\n' "${a[@]}" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }')
  mb=$(printf '%s\n' "${b[@]}" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }')
  printf "  %s %.3f s against %s %.3f s, median of %d turns: %.2fx\n" "$2" "$ma" "$4" "$mb" "$runs" \
    "$(awk -v a="$ma" -v b="$mb" 'BEGIN { print (b > 0 ? a / b : 0) }')"
}
