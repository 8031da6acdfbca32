#!/usr/bin/env bash
# Files of two channels through the real dialogs in a real X server: an
# OME-TIFF and an ImageJ hyperstack, each picked for both questions with the
# channel question answered by the keyboard; a range typed in the display
# dialog; and the batch tool's options at start. Each composition saved from the window must be mirvane-batch's bytes
# with the same channels and options.
# Usage: channels_e2e.sh PATH_TO_MIRVANE PATH_TO_MIRVANE_BATCH
set -euo pipefail

app=$(realpath "$1")
batch=$(realpath "$2")
# shellcheck source=x_session.sh
source "$(dirname "$0")/x_session.sh"

/usr/bin/python3 - "$work" <<'PY'
import sys
import numpy as np, tifffile
work = sys.argv[1]
y, x = np.mgrid[:40, :60]
planes = np.stack([(300 + 20 * x + 10 * y), (100 + 3000 * ((x // 10 + y // 10) % 2))]).astype(np.uint16)
tifffile.imwrite(f"{work}/two.ome.tif", planes, ome=True, metadata={"axes": "CYX", "Channel": {"Name": ["DIC", "GFP"]}})
tifffile.imwrite(f"{work}/two-ij.tif", planes[None, None], imagej=True, metadata={"axes": "TZCYX"})
PY

# Saves the upper picture through "save file" to $1 (.bmp where it names no kind) and compares it with
# mirvane-batch's output of that kind for the options after it, whose list names batch.EXT.
save_and_compare() {  # name-in-work batch-arguments...
  local name=$1 ext=bmp
  shift
  case $name in *.*) ext=${name##*.} ;; *) name=$name.bmp ;; esac
  xdotool mousemove --window "$main" 800 356 click 1
  type_path "$(wait_window "save composition of both pictures")" "$work/$name"
  for _ in $(seq 50); do [ -s "$work/$name" ] && break; sleep 0.1; done
  sed -i "s/\tbatch\.[a-z]*\$/\tbatch.$ext/" "$work/list.txt"
  "$batch" --overwrite "$@" >/dev/null 2>"$work/batch.err" || fail "mirvane-batch $*: $(cat "$work/batch.err")"
  cmp -s "$work/$name" "$work/batch.$ext" || fail "$name differs from mirvane-batch $*"
}

# load files: the OME file for both questions; Return takes the channel offered (0, then the one after it).
start_and_load_channels() {  # file keys-for-the-transparent-channel keys-for-the-fluorescence-channel
  xdotool mousemove --window "$main" 800 292 click 1
  type_path "$(wait_window "transparent microscope image \(only bitmap files\)")" "$1"
  local question
  question=$(wait_window "channel of the transparent microscope image")
  [ -n "$question" ] || fail "no channel question for $1"
  xdotool windowfocus --sync "$question"
  xdotool key $2 Return
  type_path "$(wait_window "fluorescence microscope image \(only bitmap files\)")" "$1"
  question=$(wait_window "channel of the fluorescence microscope image")
  xdotool windowfocus --sync "$question"
  xdotool key $3 Return
  sleep 1
}

"$app" >"$work/app.log" 2>&1 &
app_pid=$!
main=$(wait_window "Add red of fluorescence to green tranparent picture")
[ -n "$main" ] || fail "no main window"
start_and_load_channels "$work/two.ome.tif" "" ""
printf 'two.ome.tif\tbatch.bmp\n' >"$work/list.txt"
save_and_compare ome --channels 0,1 --list "$work/list.txt"
echo "an OME file's channels 0 and 1, as offered"
# A name's kind: TIFF and PNG as mirvane-batch writes them, its pixel size and how it was made included.
save_and_compare ome.tif --channels 0,1 --list "$work/list.txt"
save_and_compare ome.png --channels 0,1 --list "$work/list.txt"
echo "saved as TIFF and PNG by the names' kinds, the batch tool's bytes"

# The ImageJ file: channel 1 as the transparent picture (Down), the fluorescence then offered as 0.
start_and_load_channels "$work/two-ij.tif" "Down" ""
printf 'two-ij.tif\tbatch.bmp\n' >"$work/list.txt"
save_and_compare imagej --channels 1,0 --list "$work/list.txt"
echo "an ImageJ file's channels 1 and 0, picked by the keyboard"

# The display dialog by its key; the fluorescence's LO typed and taken on Enter (Alt+O), which leaves the dialog
# open and presses nothing, and HI (Alt+I) taken on leaving it.
xdotool windowfocus --sync "$main"
xdotool key --clearmodifiers ctrl+shift+c
display=$(wait_window "display range and colour")
[ -n "$display" ] || fail "no display dialog"
xdotool windowfocus --sync "$display"
xdotool key alt+o ctrl+a
xdotool type --delay 2 "500"
xdotool key Return
sleep 0.5
xdotool key Return
sleep 1
[ -n "$(xdotool search --onlyvisible --name "^display range and colour\$")" ] || fail "Enter closed the display dialog"
[ -z "$(xdotool search --onlyvisible --name "^transparent microscope image")" ] || fail "a second Enter pressed load files"
xdotool key alt+i ctrl+a
xdotool type --delay 2 "1500"
xdotool key Tab
sleep 1
xdotool key Escape
save_and_compare display --channels 1,0 --range-f 500:1500 --list "$work/list.txt"
echo "the fluorescence's range typed in the display dialog, saved as mirvane-batch --range-f 500:1500"
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true

# The batch tool's options at start: composed at once, the same bytes.
(cd "$work" && exec "$app" --range-t 0:1500 --colour magenta --channels 0,1 two.ome.tif >"$work/app2.log" 2>&1) &
app_pid=$!
main=$(wait_window "Add red of fluorescence to green tranparent picture")
[ -n "$main" ] || fail "no main window for the options at start: $(cat "$work/app2.log")"
sleep 1
printf 'two.ome.tif\tbatch.bmp\n' >"$work/list.txt"
save_and_compare options --range-t 0:1500 --colour magenta --channels 0,1 --list "$work/list.txt"
echo "mirvane --range-t 0:1500 --colour magenta --channels 0,1 composes as mirvane-batch"
echo "1 passed, 0 failed"
