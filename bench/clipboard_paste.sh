#!/usr/bin/env bash
# Pasting a composition from the real program into another program, in Xvfb,
# side by side with xclip serving the same bytes on the same display: the time
# `xclip -o` takes to receive image/bmp and image/png from each, the rate
# ratio, and the window's peak memory. PNG is also set against its encoding
# time, measured on the pasted picture by clipboard_bench. Medians of RUNS
# (default 5) turns of each.
# Usage: [RUNS=N] clipboard_paste.sh PATH_TO_MIRVANE [SIDE...]   (default sides: 5000 10000)
set -euo pipefail
app=$(realpath "$1")
shift
sides=(5000 10000)
[ $# -eq 0 ] || sides=("$@")
bench_dir=$(dirname "$app")/../bench
runs=${RUNS:-5}
# shellcheck source=../tests/e2e/x_session.sh
source "$(dirname "$0")/../tests/e2e/x_session.sh"

make_pair() {  # side: a 24-bit BMP pair of smooth light with noise, and red spots
  python3 - "$work" "$1" <<'PY'
import os, random, struct, sys
side = int(sys.argv[2])
row = side * 3
header = b"BM" + struct.pack("<IHHI", 54 + row * side, 0, 0, 54) + struct.pack("<IiiHHIIiiII", 40, side, side, 1, 24, 0, row * side, 0, 0, 0, 0)
random.seed(3)
rows = [bytes(min(255, 90 + i // 300 + random.randrange(9)) for i in range(row)) for _ in range(16)]
spots = [bytes((200 if (i // 3 // 40 + k) % 11 == 0 and i % 3 == 2 else 0) for i in range(row)) for k in range(16)]
for name, pattern in (("t.bmp", rows), ("f.bmp", spots)):
    with open(os.path.join(sys.argv[1], name), "wb") as f:
        f.write(header)
        for y in range(side):
            f.write(pattern[y % 16])
PY
}

now() { date +%s.%N; }

# Seconds one paste of a type takes, received into /dev/null.
paste_seconds() {  # type
  local t0 t1
  t0=$(now)
  xclip -selection clipboard -t "$1" -o >/dev/null
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}

median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }

wait_owner() {  # type: until something serves it
  for _ in $(seq 100); do
    xclip -selection clipboard -t TARGETS -o 2>/dev/null | grep -qx "$1" && return 0
    sleep 0.05
  done
  fail "nobody serves $1"
}

copy_in_window() {
  xdotool mousemove --window "$main" 30 30 click 3
  sleep 0.3
  xdotool key c
  wait_owner image/bmp
}

for side in "${sides[@]}"; do
  make_pair "$side"
  start_and_load "$app" "$work/t.bmp" "$work/f.bmp"
  # Loaded and composed when the window's title bar shows again and it answers.
  sleep $(( side * side / 12500000 + 2 ))
  copy_in_window
  for type in image/bmp image/png; do xclip -selection clipboard -t "$type" -o >"$work/paste.${type#image/}"; done
  # Run by run, the program and xclip serving the same bytes take turns.
  ours_bmp=() ours_png=() xclip_bmp=() xclip_png=()
  for _ in $(seq "$runs"); do
    copy_in_window
    ours_bmp+=("$(paste_seconds image/bmp)")
    ours_png+=("$(paste_seconds image/png)")
    for type in image/bmp image/png; do
      xclip -selection clipboard -t "$type" -i -quiet "$work/paste.${type#image/}" >/dev/null 2>&1 &
      server=$!
      wait_owner "$type"
      if [ "$type" = image/bmp ]; then xclip_bmp+=("$(paste_seconds "$type")"); else xclip_png+=("$(paste_seconds "$type")"); fi
      kill "$server" 2>/dev/null || true
      wait "$server" 2>/dev/null || true
    done
  done
  peak=$(( $(awk '/VmHWM/ { print $2 }' /proc/"$app_pid"/status) / 1024 ))
  kill "$app_pid"
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
  # Until the server has let the window go, a search for the next one may find it.
  for _ in $(seq 100); do xdotool getwindowname "$main" >/dev/null 2>&1 || break; sleep 0.05; done
  ours_bmp=$(median "${ours_bmp[@]}") ours_png=$(median "${ours_png[@]}")
  xclip_bmp=$(median "${xclip_bmp[@]}") xclip_png=$(median "${xclip_png[@]}")

  png_encode=$(MIRVANE_BENCH_PICTURE=$work/paste.bmp "$bench_dir/clipboard_bench" \
    --benchmark_filter='BM_Paste/png' --benchmark_format=csv 2>/dev/null |
    awk -F, '/BM_Paste\/png/ { printf "%.3f", $3 / 1000 }')
  mib_bmp=$(awk -v n="$(stat -c %s "$work/paste.bmp")" 'BEGIN { printf "%.1f", n / 1048576 }')
  mib_png=$(awk -v n="$(stat -c %s "$work/paste.png")" 'BEGIN { printf "%.1f", n / 1048576 }')
  echo "${side} x ${side} ($(( side * side / 1000000 )) MP), medians of $runs:"
  awk -v o="$ours_bmp" -v x="$xclip_bmp" -v m="$mib_bmp" \
    'BEGIN { printf "  image/bmp %s MiB: mirvane %.3f s, xclip %.3f s; rate %.2f x xclip\n", m, o, x, x / o }'
  awk -v o="$ours_png" -v x="$xclip_png" -v e="$png_encode" -v m="$mib_png" \
    'BEGIN { printf "  image/png %s MiB: mirvane %.3f s; encoding %.3f s + xclip %.3f s = %.3f s\n", m, o, e, x, e + x }'
  echo "  window peak resident: $peak MiB"
done
