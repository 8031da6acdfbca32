#!/usr/bin/env bash
# Pasting a 100-megapixel composition from the real program into another
# program, in Xvfb: the time xclip takes to receive it as image/png and as
# image/bmp, with the window's peak memory. Usage: clipboard_paste.sh PATH_TO_MIRVANE
set -euo pipefail
app=$1
# shellcheck source=../tests/e2e/x_session.sh
source "$(dirname "$0")/../tests/e2e/x_session.sh"

# A 10000 x 10000 pair of 24-bit BMP files: rows of smooth light and noise, and red spots.
python3 - "$work" <<'PY'
import os, random, struct, sys
side = 10000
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

start_and_load "$app" "$work/t.bmp" "$work/f.bmp"
sleep 8  # both pictures load and the composition is made and shown
xdotool mousemove --window "$main" 30 30 click 3
sleep 0.5
start=$(date +%s.%N)
xdotool key c
copied=$(date +%s.%N)
sleep 1
for type in image/png image/bmp; do
  t0=$(date +%s.%N)
  xclip -selection clipboard -t "$type" -o >"$work/paste"
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" -v n="$(stat -c %s "$work/paste")" -v t="$type" \
    'BEGIN { printf "%s: %.2f s, %.1f MiB\n", t, b - a, n / 1048576 }'
done
awk -v a="$start" -v b="$copied" 'BEGIN { printf "copy command (key press to return of xdotool): %.3f s\n", b - a }'
printf 'window peak resident: %s MiB\n' "$(( $(grep VmHWM /proc/"$app_pid"/status | awk '{print $2}') / 1024 ))"
