#!/usr/bin/env bash
# Peak memory of the whole program with a 25-megapixel BMP pair loaded and
# composed, in a real X server. Usage: window_memory.sh PATH_TO_MIRVANE
set -euo pipefail
app=$1
source "$(dirname "$0")/../tests/e2e/x_session.sh"

convert -size 5000x5000 xc:'rgb(96,64,32)' -type TrueColor BMP3:"$work/t.bmp"
convert -size 5000x5000 xc:'rgb(48,0,0)' -type TrueColor BMP3:"$work/f.bmp"
start_and_load "$app" "$work/t.bmp" "$work/f.bmp"
# Composed when "save file" is enabled; give it the time a person would.
sleep 5
rasters=$(( $(stat -c %s "$work/t.bmp") + $(stat -c %s "$work/f.bmp") - 108 ))
peak_kib=$(awk '/VmHWM/ {print $2}' "/proc/$app_pid/status")
awk -v r="$rasters" -v p="$peak_kib" 'BEGIN {
  printf "two rasters %.1f MiB, peak resident %.1f MiB, limit (1.2 x rasters + 100 MB) %.1f MiB\n",
         r / 1048576, p / 1024, (1.2 * r + 100000000) / 1048576 }'
