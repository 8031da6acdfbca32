#!/usr/bin/env bash
# Installs the Debian packages the project needs, without Debian's
# Recommends: each package is named here. Idempotent, and quiet when all is there.
#   scripts/install-deps.sh           what building and running the programs need (make run)
#   scripts/install-deps.sh --test    and what the tests and fuzzing add (make test)
#   scripts/install-deps.sh --bench   and what the benchmarks compare against
set -euo pipefail

run_packages=(
  # build
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-svg-dev libxcb1-dev libx11-dev libjpeg62-turbo-dev zlib1g-dev libwmf-dev libemf2svg-dev libseccomp-dev
  libtiff-dev libexpat1-dev
  # run time: the window's font, and the fonts libwmf draws every metafile with
  # (only a Recommends of libwmf, so never brought in by it here)
  fonts-dejavu-core fonts-urw-base35
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  # tests that hide a folder in a private mount namespace (unshare), limit a
  # file's size (prlimit), trace system calls, give a program a terminal and
  # build picture files
  util-linux strace python3 procps
  # end-to-end tests in a real X server
  xvfb xauth xdotool imagemagick xclip
  # the Debian package (dpkg-shlibdeps, lintian), its manual pages (groff),
  # its desktop entry and software-centre entry
  dpkg-dev lintian groff-base desktop-file-utils appstream
  # TIFF fixtures written as another program would, and the composition worked out independently
  libtiff-tools python3-tifffile python3-numpy
  # the figures opened in ImageJ itself, headless under Xvfb
  imagej
  # a one-node Slurm cluster for the batch tool's array jobs, and a workflow manager over it
  slurmctld slurmd slurm-client munge snakemake
  # the report as R and pandas read it
  r-base-core python3-pandas
)
bench_packages=(python3-opencv time libjpeg-turbo-progs)
packages=("${run_packages[@]}")
case "${1:-}" in
  --test) packages+=("${test_packages[@]}") ;;
  --bench) packages+=("${test_packages[@]}" "${bench_packages[@]}") ;;
  "") ;;
  *) echo "usage: $0 [--test|--bench]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
echo "Missing: ${missing[*]}"
$sudo apt-get update -qq
# What it takes, before it is taken: packages with their dependencies, and the download.
$sudo apt-get install --no-install-recommends --assume-no "${missing[@]}" 2>/dev/null |
  grep -E 'newly installed|^Need to get' || true
# apt's own errors reach the terminal, and a failed install stops the build.
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
