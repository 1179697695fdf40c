#!/usr/bin/env bash
# Configures and builds into build/ (or $KALVO_BUILD_DIR). Extra arguments go to cmake.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KALVO_BUILD_DIR:-$root/build}
werror=OFF
[ "${CI:-}" = true ] && werror=ON
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${KALVO_BUILD_TYPE:-RelWithDebInfo}" \
    -DKALVO_WERROR=$werror "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
