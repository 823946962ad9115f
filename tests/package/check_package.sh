#!/usr/bin/env bash
# The Debian package as a user gets it: made with cpack from the build tree, its files listed, its
# desktop entry and AppStream data validated, its dependencies resolvable by apt (simulated: the
# test does not change the machine's packages), and its programs run from the unpacked package.
#   check_package.sh BUILD_DIR WORK_DIR
set -uo pipefail
build="${1:?usage: check_package.sh BUILD_DIR WORK_DIR}"
work="${2:?usage: check_package.sh BUILD_DIR WORK_DIR}"
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work" && mkdir -p "$work" || fail "cannot make $work"
(cd "$build" && cpack --config CPackConfig.cmake -G DEB -B "$work" >"$work/cpack.txt" 2>&1) || { cat "$work/cpack.txt"; fail "cpack"; }
deb="$(ls "$work"/kelvora_*_*.deb 2>/dev/null | head -n 1)"
[ -f "$deb" ] || fail "no package in $work"
echo "package: $deb"

files="$(dpkg-deb -c "$deb" | awk '{ print $6 }')"
for f in ./usr/bin/kelvora ./usr/bin/kelvora-cli ./usr/share/man/man1/kelvora-cli.1 \
         ./usr/share/bash-completion/completions/kelvora-cli ./usr/share/applications/example.kelvora.Kelvora.desktop \
         ./usr/share/metainfo/example.kelvora.Kelvora.metainfo.xml ./usr/share/icons/hicolor/scalable/apps/kelvora.svg; do
  grep -qxF -- "$f" <<<"$files" || fail "the package lacks $f"
done
for size in 16 32 48 64 128 256; do
  grep -qxF -- "./usr/share/icons/hicolor/${size}x${size}/apps/kelvora.png" <<<"$files" || fail "no ${size}px icon"
done

depends="$(dpkg-deb -f "$deb" Depends)"
for lib in libqt6widgets6 libavcodec libavformat libopencv-photo libsdl2 libexiv2 qt6-qpa-plugins; do
  grep -q -- "$lib" <<<"$depends" || fail "Depends names no $lib: $depends"
done

unpacked="$work/root"
dpkg-deb -x "$deb" "$unpacked" || fail "dpkg-deb -x"
desktop-file-validate "$unpacked/usr/share/applications/example.kelvora.Kelvora.desktop" || fail "desktop entry"
appstreamcli validate --no-net "$unpacked/usr/share/metainfo/example.kelvora.Kelvora.metainfo.xml" || fail "AppStream data"
bash -n "$unpacked/usr/share/bash-completion/completions/kelvora-cli" || fail "bash completion"
man -l "$unpacked/usr/share/man/man1/kelvora-cli.1" >"$work/man.txt" 2>&1 || fail "manual page"
grep -q "photo-remove" "$work/man.txt" || fail "manual page without its commands"

# Every dependency resolvable on this system (apt's simulation installs nothing).
apt-get install -s "$deb" >"$work/apt.txt" 2>&1 || { cat "$work/apt.txt"; fail "apt-get cannot install the package"; }

# The packaged programs run without the build tree.
version="$(env -i PATH=/usr/bin:/bin "$unpacked/usr/bin/kelvora-cli" --version)" || fail "packaged kelvora-cli"
[ "$version" = "kelvora-cli $(dpkg-deb -f "$deb" Version)" ] || fail "version \"$version\""
echo "PASS"
