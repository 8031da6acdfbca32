#!/usr/bin/env bash
# Uses the built program in a real X server as a person would: clicks its
# buttons, types paths into its dialogs, and looks at what it shows, saves
# and copies. Usage: mirvane_e2e.sh PATH_TO_MIRVANE
set -euo pipefail

app=$1
work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [ -n "${DISPLAY:-}" ] && import -window root "$work/failure.png" 2>/dev/null && cp "$work/failure.png" /tmp/mirvane-e2e-failure.png
  exit 1
}

# A private X server on a free display.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
export QT_QPA_PLATFORM=xcb

# Transparent 60 x 40 of rgb(96,64,32); fluorescence 30 x 40 of red 48.
convert -size 60x40 xc:'rgb(96,64,32)' -type TrueColor BMP3:"$work/t.bmp"
convert -size 30x40 xc:'rgb(48,0,0)' -type TrueColor BMP3:"$work/f.bmp"

pixel() { convert "$1" -format "%[pixel:p{$2,$3}]" info:; }
expect_pixel() {  # file x y expected
  local got
  got=$(pixel "$1" "$2" "$3")
  [ "$got" = "$4" ] || fail "$1 at $2,$3 is $got, expected $4"
}
wait_window() { xdotool search --sync --onlyvisible --name "^$1\$" | head -n 1; }
type_path() {  # window path: replaces the file name field and confirms
  xdotool windowfocus --sync "$1"
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 2 "$2"
  xdotool key Return
}

"$app" >"$work/app.log" 2>&1 &
app_pid=$!
main=$(wait_window "Add red of fluorescence to green tranparent picture")
[ -n "$main" ] || fail "no main window"

# load files: the two questions, answered by typing
xdotool mousemove --window "$main" 800 292 click 1
type_path "$(wait_window "transparent microscope image \(only bitmap files\)")" "$work/t.bmp"
type_path "$(wait_window "fluorescence microscope image \(only bitmap files\)")" "$work/f.bmp"
sleep 1
import -window "$main" "$work/shot.png"
# The picture lies at the top-left of the upper box's inner area (box at 8,8 and its frame).
expect_pixel "$work/shot.png" 20 20 "srgb(144,64,32)"  # red 96 + 48
expect_pixel "$work/shot.png" 60 20 "srgb(255,64,32)"  # beyond the fluorescence picture
echo "composition shown"

# save file, as BMP and then as JPEG
xdotool mousemove --window "$main" 800 356 click 1
type_path "$(wait_window "save composition of both pictures")" "$work/out.bmp"
for _ in $(seq 50); do [ -s "$work/out.bmp" ] && break; sleep 0.1; done
[ "$(head -c 2 "$work/out.bmp")" = "BM" ] || fail "out.bmp is no BMP file"
[ "$(identify -format '%wx%h' "$work/out.bmp")" = "60x40" ] || fail "out.bmp is $(identify "$work/out.bmp")"
expect_pixel "$work/out.bmp" 10 10 "srgb(144,64,32)"
expect_pixel "$work/out.bmp" 45 10 "srgb(255,64,32)"
xdotool mousemove --window "$main" 800 356 click 1
type_path "$(wait_window "save composition of both pictures")" "$work/out.jpg"
for _ in $(seq 50); do [ -s "$work/out.jpg" ] && break; sleep 0.1; done
[ "$(identify -format '%m %wx%h' "$work/out.jpg")" = "JPEG 60x40" ] || fail "out.jpg is not a 60x40 JPEG"
echo "saved as BMP and JPEG"

# copy picture to clipboard, from the upper picture's context menu; read it back from outside
xdotool mousemove --window "$main" 30 30 click 3
sleep 0.5
xdotool key c
sleep 0.5
xclip -selection clipboard -t TARGETS -o >"$work/targets" || fail "nothing on the clipboard"
grep -q '^image/png$' "$work/targets" || fail "no image/png on the clipboard: $(tr '\n' ' ' <"$work/targets")"
grep -q '^image/bmp$' "$work/targets" || fail "no image/bmp on the clipboard"
xclip -selection clipboard -t image/png -o >"$work/clip.png"
[ "$(identify -format '%wx%h' "$work/clip.png")" = "60x40" ] || fail "the clipboard picture is not 60x40"
expect_pixel "$work/clip.png" 10 10 "srgb(144,64,32)"
expect_pixel "$work/clip.png" 45 10 "srgb(255,64,32)"
echo "copied to the clipboard"

kill -0 "$app_pid" || fail "the program ended"
echo "1 passed, 0 failed"
