#!/usr/bin/env bash
# Installs the Debian packages Quorvanta needs, and only those that are
# missing. Safe to run again and again.
#   scripts/deps.sh --run   what building and running the program need
#   scripts/deps.sh --test  that and the test tools (the default): GoogleTest,
#                           Google Benchmark, clang for sanitizers and fuzzing,
#                           Chromium and ChromeDriver, curl, ccache, and for
#                           the desktop test Xvfb, trayer and xdotool
set -euo pipefail

RUN_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libfreetype-dev libfontconfig-dev libpng-dev libsystemd-dev
  fonts-liberation2 fonts-dejavu-core
  # Qt's widgets, its X11 and offscreen platforms, and its Wayland one so
  # that the windows show natively on a Wayland desktop.
  qt6-base-dev qt6-qpa-plugins qt6-wayland
)
TEST_PACKAGES=(
  ccache curl
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-dev
  chromium chromium-driver
  xvfb trayer xdotool
)

case "${1:---test}" in
  --run) PACKAGES=("${RUN_PACKAGES[@]}") ;;
  --test) PACKAGES=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *) echo "usage: scripts/deps.sh [--run | --test]" >&2; exit 2 ;;
esac

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "deps: installing ${missing[*]}" >&2
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || { echo "deps: need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
