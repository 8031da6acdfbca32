#!/usr/bin/env bash
# Runs the window's failed-save test once more with a full file system: a
# small tmpfs mounted in a private mount namespace (root only; skipped, exit
# 77, elsewhere). Usage: full_disk.sh UI_TESTS
set -euo pipefail
ui_tests=$1
if [ "$(id -u)" != 0 ] || ! unshare -m true 2>/dev/null; then
  echo "SKIP: a small file system needs root and a mount namespace"
  exit 77
fi
folder=$(mktemp -d)
trap 'rmdir "$folder"' EXIT
unshare -m bash -c '
  mount -t tmpfs -o size=32k tmpfs "$1"
  MIRVANE_TEST_SMALL_FOLDER=$1 QT_QPA_PLATFORM=offscreen "$2" --gtest_filter=Save.AFailedSaveLeavesTheOldFileWhole
' full_disk "$folder" "$ui_tests"
