#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; a second call only checks.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  qtbase5-dev qtbase5-dev-tools qttools5-dev-tools libqt5webkit5-dev qtmultimedia5-dev libqt5svg5-dev
  libopencv-dev libjpeg62-turbo-dev libboost-dev libssl-dev openssl libexpat1-dev zlib1g-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt5-image-formats-plugins
  clang libclang-rt-14-dev
  xvfb xauth libxcb1-dev poppler-utils python3 tar cpio fonts-dejavu-core fonts-dejavu-extra pkexec
)

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; else SUDO=; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
