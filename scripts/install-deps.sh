#!/usr/bin/env bash
# Installs every Debian package the project needs. Idempotent and quiet when all is there.
set -euo pipefail

packages=(
  # build
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-svg-dev libjpeg62-turbo-dev libpng-dev libwmf-dev libemf2svg-dev libseccomp-dev
  # run time: the window's font, and the fonts libwmf draws every metafile with
  # (only a Recommends of libwmf, so never brought in by it here)
  fonts-dejavu-core fonts-urw-base35
  # the Debian package (dpkg-shlibdeps) and its manual pages (groff)
  dpkg-dev groff-base
  # tests, benchmarks, fuzzing
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  # tests that hide a folder in a private mount namespace (unshare), limit
  # a file's size (prlimit), trace system calls, and build picture files
  util-linux strace python3 procps
  # end-to-end tests in a real X server
  xvfb xauth xdotool imagemagick xclip
)
# Only the comparisons of bench/ need these: scripts/install-deps.sh --bench
if [ "${1:-}" = "--bench" ]; then
  packages+=(python3-opencv python3-numpy time libjpeg-turbo-progs)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
