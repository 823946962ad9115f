#!/usr/bin/env bash
# The Debian package as a user gets it: made with cpack from the build tree, its files listed, its
# desktop entry and AppStream data validated, its dependencies resolvable by apt, and its programs
# run from the unpacked package. Where the test may change the machine's packages (root or
# password-less sudo, and no kelvora package installed before), the package is installed for real
# with apt-get, its installed programs are run, and it is purged again.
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

# The real install, where allowed: apt-get installs the file, the installed programs run from
# /usr/bin with nothing of the build tree, and the purge takes every file away again.
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo -n"
if ! $sudo true 2>/dev/null; then
  echo "not root and no password-less sudo: the real install is skipped"
elif dpkg-query -W -f='${Status}' kelvora 2>/dev/null | grep -q "install ok installed"; then
  echo "a kelvora package is installed already: the real install is skipped"
else
  trap '$sudo env DEBIAN_FRONTEND=noninteractive dpkg --purge kelvora >/dev/null 2>&1' EXIT
  # apt wants a path with a slash to take a file rather than a package name.
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$(realpath "$deb")" >"$work/install.txt" 2>&1 ||
    { cat "$work/install.txt"; fail "apt-get install"; }
  dpkg-query -W -f='${Status}' kelvora | grep -q "install ok installed" || fail "not installed after apt-get"
  for f in /usr/bin/kelvora /usr/bin/kelvora-cli /usr/share/applications/example.kelvora.Kelvora.desktop; do
    [ -f "$f" ] || fail "installed package lacks $f"
  done
  readelf -d /usr/bin/kelvora /usr/bin/kelvora-cli | grep -E 'RPATH|RUNPATH' && fail "installed programs look into a build tree"
  [ "$(env -i PATH=/usr/bin:/bin kelvora-cli --version)" = "kelvora-cli $(dpkg-deb -f "$deb" Version)" ] ||
    fail "installed kelvora-cli --version"
  ffmpeg -nostdin -v error -f lavfi -i testsrc2=s=64x48:r=10:d=1 -c:v libx264 -preset ultrafast "$work/clip.mp4" ||
    fail "making a clip"
  env -i PATH=/usr/bin:/bin HOME="$work" kelvora-cli probe "$work/clip.mp4" >"$work/probe.txt" 2>&1 ||
    { cat "$work/probe.txt"; fail "installed kelvora-cli probe"; }
  grep -q '"width": *64' "$work/probe.txt" || { cat "$work/probe.txt"; fail "installed probe output"; }
  man -w kelvora-cli | grep -q '^/usr/share/man/man1/kelvora-cli\.1' || fail "man finds no installed page"
  $sudo env DEBIAN_FRONTEND=noninteractive dpkg --purge kelvora >"$work/purge.txt" 2>&1 ||
    { cat "$work/purge.txt"; fail "dpkg --purge"; }
  trap - EXIT
  [ ! -e /usr/bin/kelvora-cli ] || fail "purge left /usr/bin/kelvora-cli"
  echo "installed, ran and purged"
fi
echo "PASS"
