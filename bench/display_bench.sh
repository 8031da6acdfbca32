#!/usr/bin/env bash
# The display dialog on a 25-megapixel pair of uncompressed 16-bit camera
# pages (SIDE x SIDE when given), and the same pair LZW-compressed.
# Usage: display_bench.sh PATH_TO_DISPLAY_BENCH [SIDE]
set -euo pipefail
bench=$1
side=${2:-5000}
source "$(dirname "$0")/camera.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
camera_tiff "$work/t.tif" "$side" 1
camera_tiff "$work/f.tif" "$side" 2
echo "uncompressed:"
"$bench" "$work/t.tif" "$work/f.tif"
tiffcp -c lzw "$work/t.tif" "$work/t-lzw.tif"
tiffcp -c lzw "$work/f.tif" "$work/f-lzw.tif"
echo "lzw:"
"$bench" "$work/t-lzw.tif" "$work/f-lzw.tif"
