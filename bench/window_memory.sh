#!/usr/bin/env bash
# Peak memory of the whole program with a BMP pair loaded and composed, in a
# real X server; 25 megapixels unless SIDE is given (10000 for 100 MP).
# Usage: window_memory.sh PATH_TO_MIRVANE [SIDE]
set -euo pipefail
app=$1
side=${2:-5000}
source "$(dirname "$0")/../tests/e2e/x_session.sh"

convert -size "${side}x${side}" xc:'rgb(96,64,32)' -type TrueColor BMP3:"$work/t.bmp"
convert -size "${side}x${side}" xc:'rgb(48,0,0)' -type TrueColor BMP3:"$work/f.bmp"
start_and_load "$app" "$work/t.bmp" "$work/f.bmp"
# Composed when "save file" is enabled; give it the time a person would.
sleep 5
rasters=$(( $(stat -c %s "$work/t.bmp") + $(stat -c %s "$work/f.bmp") - 108 ))
peak_kib=$(awk '/VmHWM/ {print $2}' "/proc/$app_pid/status")
awk -v r="$rasters" -v p="$peak_kib" 'BEGIN {
  printf "two rasters %.1f MiB, peak resident %.1f MiB (%.2f x the rasters)\n",
         r / 1048576, p / 1024, p * 1024 / r }'
