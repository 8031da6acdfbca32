# The benchmarks' measure: sourced. `label` and `key` name the run; `prep`,
# if set, is evaluated before each of its runs, `width` sets the label's column.
measure() {  # command...: best wall time of 3 runs, and the peak resident size of that run
  local best="" mem=""
  for _ in 1 2 3; do
    rm -f out.bmp
    eval "${prep:-}"
    if ! /usr/bin/time -f "%e %M" -o timing "$@" >/dev/null 2>err.txt; then
      printf "  %-${width:-12}s failed: %s\n" "$label" "$(grep -v 'exit status' err.txt | head -n 1)"
      eval "time_$key=0"
      return 0
    fi
    read -r secs kib < <(tail -n 1 timing)
    if [ -z "$best" ] || awk -v a="$secs" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$secs; mem=$kib; fi
  done
  printf "  %-${width:-12}s %6.2f s  %7.1f MiB\n" "$label" "$best" "$(awk -v k="$mem" 'BEGIN { print k / 1024 }')"
  eval "time_$key=$best"
}
