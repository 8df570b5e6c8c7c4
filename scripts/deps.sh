#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; a second call only checks.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  qtbase5-dev qtbase5-dev-tools qttools5-dev-tools libqt5webkit5-dev qtmultimedia5-dev libqt5svg5-dev
  libopencv-dev libjpeg62-turbo-dev libtiff-dev libboost-dev libssl-dev openssl libexpat1-dev zlib1g-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt5-image-formats-plugins
  clang libclang-rt-14-dev
  xvfb xauth libxcb1-dev poppler-utils python3 tar cpio fonts-dejavu-core fonts-dejavu-extra pkexec
  # "View folder", "Open folder" and the external viewer go through xdg-open; without a display,
  # scripts/run.sh shows the window on a virtual display with a window manager, served by VNC.
  xdg-utils openbox x11vnc
  # scripts/run.sh asks xdpyinfo whether the display DISPLAY names answers.
  x11-utils
  # The update test drives the real window with xdotool inside a network namespace of its own.
  xdotool iproute2
)

# One query for all of them: a second call only checks, and should be quick.
installed=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null | awk '$2 == "installed" { print $1 }') || true
# Looked up in the shell itself: a process per package takes seconds on a busy machine.
declare -A have=()
while read -r name; do
  [[ -n $name ]] && have[$name]=1
done <<<"$installed"
missing=()
for p in "${packages[@]}"; do
  [[ -n ${have[$p]:-} ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; else SUDO=; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
