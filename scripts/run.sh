#!/usr/bin/env bash
# Installs what is missing, builds FerlRuntime and runs it on the given image.
# The caller's folder is kept, so relative image and output paths work from
# anywhere.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
bash "$repo/scripts/deps.sh"
cmake -S "$repo" -B "$repo/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$repo/build" --target FerlRuntime
exec "$repo/build/FerlRuntime" "$@"
