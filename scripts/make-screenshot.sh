#!/usr/bin/env bash
# Takes the README's screenshots from the real program in a private X server:
# the window right after it composed the sample pair given on its command
# line; with a second output, its display dialog over the same pair as two
# channels of a 16-bit camera file.
# Usage: scripts/make-screenshot.sh MIRVANE SAMPLE_FOLDER OUTPUT.png [DIALOG.png]
set -euo pipefail
app=$(realpath "$1") sample=$(realpath "$2") out=$3 dialog=${4:-}
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; rm -rf "$work"' EXIT
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")" QT_QPA_PLATFORM=xcb
"$app" "$sample/cells-transparent.bmp" "$sample/cells-fluorescence.bmp" >/dev/null 2>&1 &
pids+=($!)
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Add red of fluorescence to green tranparent picture$' | head -1)
sleep 1  # the composition is drawn
import -window "$window" -strip -define png:exclude-chunks=date,time "$out"
echo "$out: $(identify -format '%wx%h' "$out")"
[ -n "$dialog" ] || exit 0

/usr/bin/python3 "$(dirname "$0")/make-camera-sample.py" "$sample" "$work/cells.ome.tif"
kill "${pids[1]}"
"$app" --channels 0,1 "$work/cells.ome.tif" >/dev/null 2>&1 &
pids+=($!)
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Add red of fluorescence to green tranparent picture$' | head -1)
sleep 1
xdotool windowfocus --sync "$window" key --clearmodifiers ctrl+shift+c
shown=$(timeout 30 xdotool search --sync --onlyvisible --name '^display range and colour$' | head -1)
sleep 1  # the histograms are drawn
import -window "$shown" -strip -define png:exclude-chunks=date,time "$dialog"
echo "$dialog: $(identify -format '%wx%h' "$dialog")"
