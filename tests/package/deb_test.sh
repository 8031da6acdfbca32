#!/usr/bin/env bash
# Builds the Debian package from the build tree, checks what it holds and
# what it depends on, installs it into a throw-away root, runs the programs
# from there and removes it again. Usage: deb_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# shellcheck source=../fixtures.sh
source "$(dirname "$0")/../fixtures.sh"

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
deb="$work/out/mirvane_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no $deb: $(ls "$work/out")"

dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sort >"$work/files"
printf '%s\n' ./usr/bin/mirvane ./usr/bin/mirvane-batch ./usr/libexec/mirvane/mirvane-decode \
  ./usr/libexec/mirvane/mirvane-decode-tiff \
  ./usr/share/applications/mirvane.desktop ./usr/share/icons/hicolor/scalable/apps/mirvane.svg \
  ./usr/share/doc/mirvane/changelog.gz ./usr/share/doc/mirvane/copyright \
  ./usr/share/doc/mirvane/examples/compose-plate.sbatch ./usr/share/doc/mirvane/README.md \
  ./usr/share/doc/mirvane/examples/scan-plate.sbatch ./usr/share/doc/mirvane/examples/merge-scans.sbatch \
  ./usr/share/doc/mirvane/examples/plate-ranges.sh \
  ./usr/share/doc/mirvane/examples/snakemake/Snakefile ./usr/share/doc/mirvane/examples/snakemake/config.yaml \
  ./usr/share/doc/mirvane/examples/snakemake/slurm-status ./usr/share/lintian/overrides/mirvane \
  ./usr/share/metainfo/org.mirvane.mirvane.metainfo.xml \
  ./usr/share/mirvane/sample/cells-fluorescence.bmp ./usr/share/mirvane/sample/cells-transparent.bmp \
  ./usr/share/man/man1/mirvane-batch.1.gz ./usr/share/man/man1/mirvane.1.gz | sort >"$work/expected"
diff -u "$work/expected" "$work/files" || fail "the package holds other files than expected"

# As Debian's tools see it: no error or warning of lintian (hardening included),
# a valid desktop entry and software-centre entry.
lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log"; fail "lintian"; }
! grep -E '^[EW]: ' "$work/lintian.log" || fail "lintian: $(grep -E '^[EW]: ' "$work/lintian.log")"
dpkg-deb -x "$deb" "$work/unpacked"
desktop-file-validate "$work/unpacked/usr/share/applications/mirvane.desktop" || fail "desktop entry"
appstreamcli validate --no-net "$work/unpacked/usr/share/metainfo/org.mirvane.mirvane.metainfo.xml" >"$work/as.log" 2>&1 ||
  { cat "$work/as.log"; fail "AppStream metainfo"; }

depends=$(dpkg-deb -f "$deb" Depends)
for p in fonts-urw-base35 qt6-qpa-plugins libqt6widgets6 libqt6svg6 libjpeg62-turbo zlib1g libwmf-0.2-7 libemf2svg1 libseccomp2 libtiff6 libexpat1; do
  grep -q "\(^\|, \)$p\( (\|,\|$\)" <<<"$depends" || fail "Depends lacks $p: $depends"
done
[ "$(dpkg-deb -f "$deb" Package) $(dpkg-deb -f "$deb" Version)" = "mirvane $version" ] || fail "name or version"

# A throw-away root with an empty package database of its own.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
dpkg_root() { dpkg --root="$root" --force-not-root --force-depends --log=/dev/null "$@"; }
dpkg_root -i "$deb" >/dev/null 2>"$work/dpkg.log" || { cat "$work/dpkg.log"; fail "dpkg -i"; }
[ "$("$root/usr/bin/mirvane-batch" --version)" = "mirvane-batch $version" ] || fail "mirvane-batch --version"
gzip -dc "$root/usr/share/man/man1/mirvane-batch.1.gz" | grep -q '^\.TH MIRVANE-BATCH 1' || fail "manual page"
[ "$("$root/usr/bin/mirvane" --version)" = "mirvane $version" ] || fail "mirvane --version"
# The sample pair composes.
"$root/usr/bin/mirvane-batch" "$root/usr/share/mirvane/sample/cells-transparent.bmp" \
  "$root/usr/share/mirvane/sample/cells-fluorescence.bmp" "$work/sample.bmp" >/dev/null || fail "the sample pair"
# The installed program finds its decoding helper: a metafile loads (and, being no bitmap, is not composed).
write_wmf "$work/cell.wmf"
got=$("$root/usr/bin/mirvane-batch" "$work/cell.wmf" "$work/cell.wmf" "$work/out.bmp" 2>&1 || true)
grep -q "Can only modify an image if it contains a bitmap" <<<"$got" || fail "the installed helper: $got"

dpkg_root -r mirvane >/dev/null 2>>"$work/dpkg.log" || { cat "$work/dpkg.log"; fail "dpkg -r"; }
left=$(find "$root/usr" -type f 2>/dev/null || true)
[ -z "$left" ] || fail "left after removal: $left"
echo "1 passed, 0 failed"
