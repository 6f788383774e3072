#!/usr/bin/env bash
# Shared by run.sh, test.sh and demo.sh: package installation and the build.
set -euo pipefail

TVK_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TVK_JOBS="${TVK_JOBS:-$(nproc)}"

TVK_PACKAGES=(
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
  qtbase5-dev libqt5serialport5-dev qttools5-dev-tools
  libvtk9-dev libvtk9-qt-dev libpcl-dev
  libboost-system-dev libboost-filesystem-dev libeigen3-dev zlib1g-dev
  libgtest-dev libbenchmark-dev
  xvfb xauth libgl1-mesa-dri openbox xdotool x11-apps x11-utils libx11-dev libxtst-dev libxdamage-dev
  fonts-wqy-microhei
  iproute2 util-linux lld bindfs
  python3 openssl
)

tvk_sudo() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the packages that are missing (a quick no-op when all are there).
tvk_install_deps() {
  local missing=() p
  for p in "${TVK_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ! command -v node >/dev/null 2>&1; then missing+=(nodejs npm); fi
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    tvk_sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
    tvk_sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
}

# tvk_build DIR [cmake args...]: configure (once) and build everything (tests and benchmarks included).
tvk_build() {
  local dir="$1"; shift
  tvk_configure "$dir" "$@"
  cmake --build "$dir" -j "$TVK_JOBS"
}

# tvk_build_targets DIR TARGET...: configure (once) and build only the named targets.
tvk_build_targets() {
  local dir="$1"; shift
  local targets=() t
  for t in "$@"; do targets+=(--target "$t"); done
  tvk_configure "$dir"
  cmake --build "$dir" -j "$TVK_JOBS" "${targets[@]}"
}

tvk_configure() {
  local dir="$1"; shift
  cmake -S "$TVK_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >"$dir/configure.log" 2>&1 || {
    cat "$dir/configure.log"; return 1; }
}
