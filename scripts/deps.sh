#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that are
# missing (xvfb and x11-apps: the window tests' virtual X server and xwd;
# clang and libclang-rt-dev: the fuzz targets' compiler and libFuzzer).
set -euo pipefail
need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for p in cmake ninja-build g++ pkg-config libsdl2-dev libgtest-dev libbenchmark-dev cc65 xvfb x11-apps clang libclang-rt-dev; do
  have_pkg "$p" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi
