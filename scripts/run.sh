#!/usr/bin/env bash
# Installs what is missing, builds FerlRuntime and runs it on the given image.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target FerlRuntime
exec ./build/FerlRuntime "$@"
