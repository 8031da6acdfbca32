#!/usr/bin/env bash
# Pasting a large composition into other programs, in a real X server: every
# format is read back exact, a second paste is served while a first one is
# held open, and a requestor that goes away mid-paste ends its transfer.
# Usage: paste_e2e.sh PATH_TO_MIRVANE PATH_TO_MIRVANE_BATCH PATH_TO_SLOW_PASTE
set -euo pipefail

app=$(realpath "$1")
batch=$(realpath "$2")
slow=$(realpath "$3")
# shellcheck source=x_session.sh
source "$(dirname "$0")/x_session.sh"

# 1400 x 1000 in 24 bits is 4.2 MB: past what is left to Qt, in five
# increments of which the last is partial, as BMP and as PNG (noise does not
# compress). Every pixel differs from its neighbours, so that a lost,
# repeated or misplaced byte shows.
python3 - "$work" <<'PY'
import os, random, struct, sys
random.seed(7)
def bmp(path, w, h):
    row = (w * 3 + 3) // 4 * 4
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 54 + row * h, 0, 0, 54))
        f.write(struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, row * h, 0, 0, 0, 0))
        for y in range(h):
            f.write(random.randbytes(w * 3) + bytes(row - w * 3))
bmp(os.path.join(sys.argv[1], "t.bmp"), 1400, 1000)
bmp(os.path.join(sys.argv[1], "f.bmp"), 1300, 950)
PY
"$batch" "$work/t.bmp" "$work/f.bmp" "$work/expected.bmp" >/dev/null 2>&1

same_pixels() {  # a b: no pixel differs
  [ "$(compare -metric AE "$1" "$2" null: 2>&1)" = "0" ] || fail "$1 differs from $2"
}
paste() { timeout 30 xclip -selection clipboard -t "$1" -o; }  # type: to standard output
threads() { ls /proc/"$app_pid"/task | wc -l; }

start_and_load "$app" "$work/t.bmp" "$work/f.bmp"
sleep 1
xdotool mousemove --window "$main" 30 30 click 3
sleep 0.5
xdotool key c
sleep 0.5

idle_descriptors=$(ls /proc/"$app_pid"/fd | wc -l)

# Every format offered is served (but the selection protocol's own), and the pictures are exact.
paste TARGETS | grep -vxE 'TARGETS|MULTIPLE|TIMESTAMP|SAVE_TARGETS' >"$work/targets" ||
  fail "nothing on the clipboard"
while read -r target; do
  paste "$target" >"$work/target.out" || fail "the clipboard's $target cannot be pasted"
done <"$work/targets"
paste image/bmp >"$work/clip.bmp"
cmp -s "$work/clip.bmp" "$work/expected.bmp" || fail "the pasted image/bmp is not the composition's BMP file"
paste image/png >"$work/clip.png"
same_pixels "$work/clip.png" "$work/expected.bmp"
# Only formats served off the window's thread are offered: no image format
# Qt would write in it (XPM of a large picture takes tens of seconds).
[ "$(sort "$work/targets" | tr '\n' ' ')" = "image/bmp image/png " ] ||
  fail "formats offered: $(tr '\n' ' ' <"$work/targets")"
timeout 5 xclip -selection clipboard -t image/x-xpixmap -o >"$work/xpm" 2>/dev/null || true
[ ! -s "$work/xpm" ] || fail "image/x-xpixmap was served"
echo "image/bmp and image/png pasted exact, the only formats offered"

# A paste held open after its first increment; meanwhile others are served whole.
mkfifo "$work/go"
"$slow" image/bmp "$work/slow.bmp" pause <"$work/go" >"$work/slow.log" &
slow_pid=$!
exec 4>"$work/go"
for _ in $(seq 100); do grep -q paused "$work/slow.log" && break; sleep 0.1; done
grep -q paused "$work/slow.log" || fail "the slow paste did not start"
for type in image/bmp image/png; do
  paste "$type" >"$work/second.${type#image/}"
done
cmp -s "$work/second.bmp" "$work/expected.bmp" || fail "a paste beside a held one is not the composition"
same_pixels "$work/second.png" "$work/expected.bmp"
echo >&4
exec 4>&-
wait "$slow_pid" || fail "the held paste failed once let go"
cmp -s "$work/slow.bmp" "$work/expected.bmp" || fail "the held paste is not the composition"
echo "a held paste and two beside it, all exact"

# Both pictures in one MULTIPLE request, each by increments, the other target refused.
"$slow" multiple "$work/multi.bmp" "$work/multi.png" >"$work/multi.log" || fail "the MULTIPLE paste failed"
cmp -s "$work/multi.bmp" "$work/expected.bmp" || fail "MULTIPLE's image/bmp is not the composition"
same_pixels "$work/multi.png" "$work/expected.bmp"
[ "$(cat "$work/multi.log")" = "refused TIMESTAMP" ] || fail "MULTIPLE said: $(cat "$work/multi.log")"
echo "a MULTIPLE request gets both pictures"

# A finished paste lets go of its connection (and with it the picture): as
# many descriptors as before the pastes.
descriptors() { ls /proc/"$app_pid"/fd | wc -l; }
for _ in $(seq 30); do [ "$(descriptors)" -le "$idle_descriptors" ] && break; sleep 0.1; done
[ "$(descriptors)" -le "$idle_descriptors" ] || fail "finished pastes hold $(( $(descriptors) - idle_descriptors )) descriptors"
echo "finished pastes let go of what they held"

# A requestor that goes away after its first increment: its transfer ends at once.
sleep 0.2
idle_threads=$(threads)
"$slow" image/bmp "$work/gone.bmp" abandon >/dev/null || fail "the abandoning paste did not start"
for _ in $(seq 30); do [ "$(threads)" -le "$idle_threads" ] && break; sleep 0.1; done
[ "$(threads)" -le "$idle_threads" ] || fail "the abandoned transfer's threads still run: $(threads) > $idle_threads"
paste image/bmp >"$work/after.bmp"
cmp -s "$work/after.bmp" "$work/expected.bmp" || fail "no paste after an abandoned one"
kill -0 "$app_pid" || fail "the program ended"
echo "an abandoned paste ends its transfer; the next is served"
