#!/usr/bin/env bash
# A save that cannot finish never costs the file it would replace: on a full
# file system, under a file-size limit, under --strict with a warning, in a
# folder that takes no new file, and when a signal ends the program while a
# named temporary file exists. Usage:
#   save_failures.sh MIRVANE_BATCH MIRVANE SAVE_UNTIL_SIGNALLED
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }

# Runs mirvane-batch on an existing good OUT and checks that it failed with
# MESSAGE, leaving OUT byte for byte and nothing beside it.
refused() {  # out message batch-arguments...
  local out=$1 message=$2
  shift 2
  cp "$work/good.bmp" "$out"
  set +e
  got=$("$@" 2>&1 >/dev/null); code=$?
  set -e
  [ "$code" = 1 ] || fail "exit code $code: $got"
  [ "$got" = "mirvane-batch: $out: $message" ] || fail "said: $got"
  cmp -s "$out" "$work/good.bmp" || fail "$out was changed"
  [ "$(ls -A "$(dirname "$out")")" = "$(basename "$out")" ] || fail "left: $(ls -A "$(dirname "$out")")"
}

# 1. A full file system (a small tmpfs of our own), as BMP and as JPEG. This
#    part runs in a mount namespace of its own: save_failures.sh --full WORK BATCH
if [ "$1" = --full ]; then
  work=$2 batch=$3
  mount -t tmpfs -o size=32k tmpfs "$work/full"
  refused "$work/full/out.bmp" "Stream write error (No space left on device)" \
    "$batch" --overwrite "$work/t.bmp" "$work/f.bmp" "$work/full/out.bmp"
  rm "$work/full/out.bmp"
  refused "$work/full/out.jpg" "Stream write error (No space left on device)" \
    "$batch" --overwrite "$work/noise.bmp" "$work/f.bmp" "$work/full/out.jpg"
  exit 0
fi

batch=$1 window=$2 helper=$3
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
passed=0 skipped=0
ok() { echo "ok: $*"; passed=$((passed + 1)); }
. "$(dirname "$0")/../fixtures.sh"

bmp "$work/t.bmp" 200 100 96 64 32   # 60 kB composed
bmp "$work/f.bmp" 200 100 48 0 0
bmp "$work/small-f.bmp" 100 100 48 0 0
bmp "$work/good.bmp" 40 40 1 2 3     # the earlier output that must survive
noise_bmp "$work/noise.bmp" 400 300   # hundreds of kB, also as JPEG

if [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null; then
  mkdir "$work/full"
  unshare -m bash "$0" --full "$work" "$batch" || fail "full file system"
  ok "a full file system fails the save and keeps the old file"
else
  echo "SKIP: a full file system needs root and a mount namespace"
  skipped=$((skipped + 1))
fi

# 2. A file-size limit: a clear failure of that save, not a killed program.
mkdir "$work/limited"
refused "$work/limited/out.bmp" "Stream write error (File too large)" \
  prlimit --fsize=20000 "$batch" --overwrite "$work/t.bmp" "$work/f.bmp" "$work/limited/out.bmp"
ok "a file-size limit fails the save and keeps the old file"

# 3. --strict with a warning decides before any output is opened.
mkdir "$work/strict"
cp "$work/good.bmp" "$work/strict/out.bmp"
set +e
strace -f -e trace=open,openat -o "$work/trace" "$batch" --strict --overwrite "$work/t.bmp" "$work/small-f.bmp" \
  "$work/strict/out.bmp" >/dev/null 2>"$work/err"; code=$?
set -e
[ "$code" = 1 ] || fail "--strict with a warning gave exit code $code"
grep -q "does not cover" "$work/err" || fail "--strict said: $(cat "$work/err")"
! grep -E "\"$work/strict[\"/].*O_(WRONLY|RDWR|TMPFILE|CREAT)" "$work/trace" || fail "--strict opened the output"
cmp -s "$work/strict/out.bmp" "$work/good.bmp" || fail "--strict changed the output"
ok "--strict refuses before the output is opened"

# 4. A folder where nobody may make a file, holding a file anybody may write:
#    refused whole, never written in place.
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  mkdir "$work/shared"
  chmod 0644 "$work/t.bmp" "$work/f.bmp"
  chmod 0755 "$work"
  cp "$work/good.bmp" "$work/shared/out.bmp"
  chmod 0666 "$work/shared/out.bmp"
  chmod 0755 "$work/shared"
  refused "$work/shared/out.bmp" \
    "Cannot create file $work/shared/out.bmp (the folder does not allow new files)" \
    setpriv --reuid=65534 --regid=65534 --clear-groups "$batch" --overwrite "$work/t.bmp" "$work/f.bmp" "$work/shared/out.bmp"
  ok "a folder that takes no new file refuses the save"
else
  echo "SKIP: a folder refusing new files needs root to take another user's rights"
  skipped=$((skipped + 1))
fi

# 5. Every signal that ends a program, while a named temporary file exists:
#    it goes, and the program ends as the signal would.
ulimit -c 0  # SIGXCPU's default action writes a core file
mkdir "$work/signals"
for signal in INT TERM HUP USR1 USR2 ALRM XCPU; do
  cp "$work/good.bmp" "$work/signals/out.bmp"
  coproc saving { exec "$helper" "$work/signals/out.bmp"; }
  read -r -t 10 line <&"${saving[0]}" || fail "the helper did not start"
  [ "$(ls -A "$work/signals" | wc -l)" = 2 ] || fail "no named temporary file while writing"
  kill -s "$signal" "$saving_PID"
  set +e
  wait "$saving_PID"; code=$?
  set -e
  [ "$code" = $((128 + $(kill -l "$signal"))) ] || fail "SIG$signal: exit code $code"
  [ "$(ls -A "$work/signals")" = out.bmp ] || fail "SIG$signal left: $(ls -A "$work/signals")"
  cmp -s "$work/signals/out.bmp" "$work/good.bmp" || fail "SIG$signal changed the old file"
done
ok "a signal removes the named temporary file"

# 6. Both programs handle those signals so, and ignore SIGXFSZ and SIGPIPE.
caught() {  # pid name: checks its signal dispositions once it has set them
  local status=/proc/$1/status cgt ign
  for _ in $(seq 100); do
    ign=$((16#$(awk '/^SigIgn:/ {print $2}' "$status")))
    (( ign >> (25 - 1) & 1 )) && break  # SIGXFSZ ignored: set up
    sleep 0.1
  done
  (( ign >> (25 - 1) & 1 )) || fail "$2 does not ignore SIGXFSZ"
  (( ign >> (13 - 1) & 1 )) || fail "$2 does not ignore SIGPIPE"
  cgt=$((16#$(awk '/^SigCgt:/ {print $2}' "$status")))
  for n in 1 2 3 10 12 14 15 24; do (( cgt >> (n - 1) & 1 )) || fail "$2 does not handle signal $n"; done
}
mkfifo "$work/list"
exec 3<>"$work/list"  # a list that never ends: the batch tool waits for it
"$batch" --list - <&3 >/dev/null 2>&1 &
caught $! mirvane-batch
kill $!
QT_QPA_PLATFORM=offscreen "$window" >/dev/null 2>&1 &
caught $! mirvane
kill $!
exec 3>&-
wait 2>/dev/null || true
ok "both programs remove temporary files on signals and ignore SIGXFSZ and SIGPIPE"

# 7. A report on a pipe whose reader has gone: the run ends as a failure that
#    says so, not killed by SIGPIPE, and leaves nothing half written.
# More report than a pipe holds (64 KiB), so that the run cannot end before the reader has gone.
piped=$work/piped/$(printf 'p%.0s' $(seq 200))
mkdir -p "$piped"
bmp "$piped/small.bmp" 4 3 96 64 32
for i in $(seq 1 150); do ln "$piped/small.bmp" "$piped/c$i.ch0.bmp"; ln "$piped/small.bmp" "$piped/c$i.ch1.bmp"; done
set +e
"$batch" --jobs 1 --report - --pair .ch0.bmp .ch1.bmp "$piped" 2>"$work/err" | head -n 2 >/dev/null
code=${PIPESTATUS[0]}
set -e
[ "$code" = 1 ] || fail "a closed report pipe gave exit code $code: $(cat "$work/err")"
grep -q -- "--report -: Stream write error (Broken pipe)" "$work/err" || fail "a closed report pipe said: $(cat "$work/err")"
! ls -A "$piped" | grep -q tmp || fail "a closed report pipe left: $(ls -A "$piped" | grep tmp)"
ok "a report whose reader has gone ends the run with its reason"

echo "$passed passed, 0 failed, $skipped skipped"
