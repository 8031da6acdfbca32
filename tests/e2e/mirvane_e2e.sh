#!/usr/bin/env bash
# Uses the built program in a real X server as a person would: clicks its
# buttons, types paths into its dialogs, and looks at what it shows, saves
# and copies. Usage: mirvane_e2e.sh PATH_TO_MIRVANE
set -euo pipefail

app=$(realpath "$1")
# shellcheck source=x_session.sh
source "$(dirname "$0")/x_session.sh"

# Transparent 60 x 40 of rgb(96,64,32); fluorescence 30 x 40 of red 48.
convert -size 60x40 xc:'rgb(96,64,32)' -type TrueColor BMP3:"$work/t.bmp"
convert -size 30x40 xc:'rgb(48,0,0)' -type TrueColor BMP3:"$work/f.bmp"

pixel() { convert "$1" -format "%[pixel:p{$2,$3}]" info:; }
expect_pixel() {  # file x y expected
  local got
  got=$(pixel "$1" "$2" "$3")
  [ "$got" = "$4" ] || fail "$1 at $2,$3 is $got, expected $4"
}

# load files: the two questions, answered by typing
start_and_load "$app" "$work/t.bmp" "$work/f.bmp"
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
xclip -selection clipboard -t image/bmp -o >"$work/clip.bmp"
[ "$(head -c 2 "$work/clip.bmp")" = "BM" ] || fail "the clipboard's image/bmp is no BMP file"
[ "$(identify -format '%wx%h' "$work/clip.bmp")" = "60x40" ] || fail "the clipboard's BMP is $(identify "$work/clip.bmp")"
expect_pixel "$work/clip.bmp" 10 10 "srgb(144,64,32)"
expect_pixel "$work/clip.bmp" 45 39 "srgb(255,64,32)"
echo "copied to the clipboard"

kill -0 "$app_pid" || fail "the program ended"
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true

# The two pictures on the command line, relative to the current folder: composed at start.
(cd "$work" && exec "$app" t.bmp ./sub/../f.bmp >"$work/app2.log" 2>&1) &
app_pid=$!
mkdir -p "$work/sub"
main=$(wait_window "Add red of fluorescence to green tranparent picture")
[ -n "$main" ] || fail "no main window for mirvane t.bmp f.bmp"
sleep 1
import -window "$main" "$work/shot2.png"
expect_pixel "$work/shot2.png" 20 20 "srgb(144,64,32)"
expect_pixel "$work/shot2.png" 60 20 "srgb(255,64,32)"
# Ctrl+0 over the upper box fits the 60 x 40 picture into it: its uncovered right part now reaches x = 300.
[ "$(pixel "$work/shot2.png" 300 20)" != "srgb(255,64,32)" ] || fail "at 1:1 the picture does not reach x = 300"
xdotool windowfocus --sync "$main"
xdotool mousemove --window "$main" 300 100 key --clearmodifiers ctrl+0
sleep 0.5
import -window "$main" "$work/shot3.png"
expect_pixel "$work/shot3.png" 300 20 "srgb(255,64,32)"
expect_pixel "$work/shot3.png" 100 20 "srgb(144,64,32)"
echo "Ctrl+0 fits the picture into its box"
xdotool mousemove --window "$main" 800 356 click 1
save=$(wait_window "save composition of both pictures")
type_path "$save" "$work/from-command-line.bmp"
for _ in $(seq 50); do [ -s "$work/from-command-line.bmp" ] && break; sleep 0.1; done
expect_pixel "$work/from-command-line.bmp" 10 10 "srgb(144,64,32)"
echo "mirvane t.bmp f.bmp composes at start"
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true

# Qt's own options are Qt's: the pictures after them compose as before.
(cd "$work" && exec "$app" -style fusion t.bmp f.bmp >"$work/app3.log" 2>&1) &
app_pid=$!
main=$(wait_window "Add red of fluorescence to green tranparent picture")
[ -n "$main" ] || fail "no main window for mirvane -style fusion t.bmp f.bmp: $(cat "$work/app3.log")"
sleep 1
import -window "$main" "$work/shot4.png"
expect_pixel "$work/shot4.png" 20 20 "srgb(144,64,32)"
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
echo "Qt's options are Qt's"

# Three files from a file manager: the usage error in a box, not only on standard error.
(cd "$work" && exec "$app" t.bmp f.bmp t.bmp >"$work/app4.log" 2>"$work/app4.err") &
app_pid=$!
box=$(wait_window "Mirvane")
[ -n "$box" ] || fail "no box for three pictures"
xdotool windowfocus --sync "$box"
xdotool key Return
code=0
wait "$app_pid" || code=$?
app_pid=""
[ "$code" = 2 ] || fail "three pictures ended with $code"
[ "$(head -1 "$work/app4.err")" = "mirvane: too many arguments: expected [TRANSPARENT [FLUORESCENCE]]" ] ||
  fail "three pictures said: $(cat "$work/app4.err")"
echo "a usage error is shown in a box"
echo "1 passed, 0 failed"
