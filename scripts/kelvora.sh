#!/usr/bin/env bash
# Kelvora set-up: install what is missing, build, then start the program or run every test.
#   scripts/kelvora.sh run    install, build (Release, all cores) and start Kelvora
#   scripts/kelvora.sh test   install, build and run every test (plus the sanitizer builds of the stress tests)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
mode="${1:-}"
jobs="$(nproc 2>/dev/null || echo 2)"

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-image-formats-plugins libgl-dev
  libavformat-dev libavcodec-dev libavutil-dev libavfilter-dev libswscale-dev libswresample-dev libavdevice-dev
  libsdl2-dev libopencv-dev libopencv-contrib-dev libass-dev libmediainfo-dev libexiv2-dev zlib1g-dev
  fonts-wqy-microhei fonts-dejavu-core qt6-translations-l10n qt6-l10n-tools qt6-tools-dev
  libgtest-dev libgmock-dev
  ffmpeg imagemagick xvfb xauth time xdotool x11-xserver-utils
  dpkg-dev desktop-file-utils appstream man-db
)

install_packages() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "== installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
  else
    echo "== all packages present"
  fi
}

# The installation marker checked at start-up lives in the per-user data folder.
install_data_folder() {
  local data="${KELVORA_DATA_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/Kelvora}"
  mkdir -p "$data"
  if [ ! -f "$data/config.ini" ]; then
    printf '[Kelvora]\nversion=2.0.0\n' >"$data/config.ini"
  fi
  echo "== data folder: $data"
}

build() {  # build DIR [TARGET...] -- [CMAKE OPTION...]
  local dir="$1"; shift
  local targets=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do targets+=(--target "$1"); shift; done
  [ "${1:-}" = "--" ] && shift
  echo "== configuring $dir"
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  echo "== building $dir ($jobs jobs)"
  cmake --build "$dir" -j "$jobs" "${targets[@]}"
}

case "$mode" in
  run)
    install_packages
    install_data_folder
    build build -- -DCMAKE_BUILD_TYPE=Release
    echo "== starting Kelvora"
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
      echo "no display found: starting under xvfb-run" >&2
      exec xvfb-run -a build/kelvora
    fi
    exec build/kelvora
    ;;
  test)
    install_packages
    install_data_folder
    # The benchmarks are built by "run" (and by hand); no test runs them.
    build build -- -DCMAKE_BUILD_TYPE=Release -DKELVORA_BUILD_BENCH=OFF
    echo "== running tests"
    # The stress and robustness tests run once, in the address sanitizer stage below.
    robust='Stress|Robust'
    # One test more than cores: the smoke flows spend much of their time waiting for a window.
    (cd build && ctest --output-on-failure -j "$((jobs + 1))" --timeout 900 -E "$robust")
    echo "== sanitizer build of the stress and robustness tests"
    build build-asan kelvora-cli test_services test_watermark test_engine test_player -- \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVORA_SANITIZE=address -DKELVORA_BUILD_UI=OFF -DKELVORA_BUILD_BENCH=OFF \
      -DKELVORA_TEST_SOURCES='/(robust|hostile_cli|file_list|task_runner|photo_tasks|cli_photo|photo_robust|player)_test'
    # Two at a time: the killed-job and signal runs wait much of their time. The engine's damaged-input
    # runs keep every core busy with their own workers, and their time limits allow for sharing them.
    (cd build-asan && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j 2 --timeout 3000 -R "$robust")
    echo "== thread sanitizer build of the preview player and the engine's cut"
    build build-tsan test_player test_engine -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVORA_SANITIZE=thread \
      -DKELVORA_BUILD_UI=OFF -DKELVORA_BUILD_BENCH=OFF -DKELVORA_TESTS_WITHOUT_CLI=ON \
      -DKELVORA_TEST_SOURCES='/(player|cut)_test'
    (cd build-tsan && TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/../tests/tsan.supp" \
      ctest --output-on-failure -j "$jobs" --timeout 1800 -R '^(Player|EngineCut\.)')
    ;;
  *)
    echo "usage: scripts/kelvora.sh run|test" >&2
    exit 2
    ;;
esac
