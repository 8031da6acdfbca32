#!/usr/bin/env bash
# What a save promises, seen on the built mirvane-batch on a real file system:
# a replaced file reaches the disk before taking the name (and a new one does
# not wait for it), two runs never silently replace each other, and a pipe is
# refused at once. Usage: save_promises.sh MIRVANE_BATCH
set -euo pipefail
batch=$1
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

. "$(dirname "$0")/../fixtures.sh"
bmp "$work/t.bmp" 1000 1000 96 64 32
bmp "$work/f.bmp" 1000 1000 48 0 0

# 1. A save killed while it writes leaves nothing behind (nor a half-written output).
bmp "$work/big-t.bmp" 5000 4000 96 64 32
bmp "$work/big-f.bmp" 5000 4000 48 0 0
mkdir "$work/killed"
for delay in 0.01 0.02 0.03 0.05; do  # the whole run takes about 50 ms here
  "$batch" "$work/big-t.bmp" "$work/big-f.bmp" "$work/killed/out.bmp" >/dev/null 2>&1 &
  sleep "$delay"
  kill -9 $! 2>/dev/null || true
  wait $! 2>/dev/null || true
  left=$(ls -A "$work/killed")
  case "$left" in
    "") ;;
    out.bmp) [ "$(stat -c %s "$work/killed/out.bmp")" = 60000054 ] || fail "a killed save left a partial output" ;;
    *) fail "a killed save left: $left" ;;
  esac
  rm -f "$work/killed/out.bmp"
done
rm -f "$work/big-t.bmp" "$work/big-f.bmp"
echo "a killed save leaves nothing behind"

# 2. fdatasync before a file replaces another; none for a new file.
syncs() { strace -f -e trace=fdatasync -o "$work/trace" "$batch" "$@" >/dev/null && grep -c 'fdatasync(' "$work/trace" || true; }
[ "$(syncs --overwrite "$work/t.bmp" "$work/f.bmp" "$work/new.bmp")" = 0 ] || fail "a new file waited for the disk"
[ "$(syncs --overwrite "$work/t.bmp" "$work/f.bmp" "$work/new.bmp")" = 1 ] || fail "a replaced file did not reach the disk first"
echo "replaced files are synced, new ones are not"

# 3. Two runs writing the same new output at once: one writes it, the other says so.
set +e
"$batch" "$work/t.bmp" "$work/f.bmp" "$work/race.bmp" >/dev/null 2>"$work/err1" &
one=$!
"$batch" "$work/t.bmp" "$work/f.bmp" "$work/race.bmp" >/dev/null 2>"$work/err2" &
two=$!
wait $one; a=$?
wait $two; b=$?
set -e
[ "$((a + b))" = 1 ] || fail "exit codes $a and $b: $(cat "$work/err1" "$work/err2")"
grep -qx "mirvane-batch: $work/race.bmp: $work/race.bmp already exists; --overwrite replaces it, --skip-existing passes over it" "$work/err1" "$work/err2" ||
  fail "no clear message: $(cat "$work/err1" "$work/err2")"
echo "two runs never silently replace each other"

# 4. A pipe named like a picture is refused at once, also in a list.
mkfifo "$work/pipe.bmp"
set +e
got=$(timeout 20 "$batch" "$work/pipe.bmp" "$work/f.bmp" "$work/p.bmp" 2>&1); code=$?
set -e
[ "$code" = 1 ] || fail "a pipe gave exit code $code: $got"
[ "$got" = "mirvane-batch: $work/pipe.bmp: Cannot open file $work/pipe.bmp (not a regular file)" ] || fail "a pipe said: $got"
printf '%s\t%s\t%s\n' "$work/pipe.bmp" "$work/f.bmp" "$work/p.bmp" "$work/t.bmp" "$work/f.bmp" "$work/l.bmp" >"$work/list"
set +e
timeout 20 "$batch" --list "$work/list" >"$work/out" 2>&1; code=$?
set -e
[ "$code" = 1 ] || fail "a list with a pipe gave exit code $code: $(cat "$work/out")"
[ -s "$work/l.bmp" ] || fail "the list's good pair was not written"
echo "pipes are refused at once"
echo "4 passed, 0 failed"
