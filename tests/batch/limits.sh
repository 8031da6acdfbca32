#!/usr/bin/env bash
# mirvane-batch where the system refuses it something: an output folder the
# user may not search, and no thread to be had. Never an abort; each refusal
# is that pair's failure with the system's reason, or a line saying how the
# run went on. As another user, so it needs root. Usage: limits.sh MIRVANE_BATCH
set -euo pipefail
batch=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null; then
  echo "SKIP: taking another user's rights needs root and setpriv"
  exit 77
fi
work=$(mktemp -d)
trap 'chmod -R u+rwx "$work"; rm -rf "$work"' EXIT
. "$(dirname "$0")/../fixtures.sh"
chmod 0755 "$work"
# A copy the other user can reach, wherever the build lies (BMP pairs need no helper).
mkdir "$work/bin" && cp "$1" "$work/bin/mirvane-batch" && batch=$work/bin/mirvane-batch
nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }

bmp "$work/t.bmp" 40 30 96 64 32
bmp "$work/f.bmp" 40 30 48 0 0
mkdir -m 0777 "$work/out" "$work/closed"
chmod 0600 "$work/closed"  # nobody may look inside
printf '%s\t%s\t%s\n' t.bmp f.bmp closed/a.bmp t.bmp f.bmp out/b.bmp >"$work/list"
chmod 0644 "$work"/*.bmp "$work/list"
set +e
got=$(cd "$work" && nobody "$batch" --jobs 1 --list list 2>&1); code=$?
set -e
[ "$code" = 1 ] || fail "an unsearchable folder gave exit code $code: $got"
[ "$got" = "list:1: closed/a.bmp: Cannot create file closed/a.bmp (Permission denied)
1 composed, 1 failed, 0 skipped" ] || fail "an unsearchable folder said: $got"
[ -s "$work/out/b.bmp" ] || fail "the pair after it was not composed"
echo "ok: an output folder that may not be searched fails its pair alone"

# No thread beyond the first: the pairs are composed all the same.
for i in $(seq 1 6); do cp "$work/t.bmp" "$work/out/c$i.ch0.bmp"; cp "$work/f.bmp" "$work/out/c$i.ch1.bmp"; done
chmod 0666 "$work"/out/*
set +e
got=$(nobody prlimit --nproc=1:1 "$batch" --jobs 8 --pair .ch0.bmp .ch1.bmp "$work/out" 2>&1); code=$?
set -e
[ "$code" = 0 ] || fail "a process limit gave exit code $code: $got"
[ "$got" = "mirvane-batch: 7 of 8 workers could not be started (Resource temporarily unavailable); composed with 1
6 composed, 0 failed, 0 skipped" ] || fail "a process limit said: $got"
echo "ok: workers that cannot be started leave the work to the others"
echo "2 passed, 0 failed"
