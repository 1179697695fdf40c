#!/usr/bin/env bash
# Builds and runs every benchmark. Each prints its figures as ratios against a floor measured
# in the same run; nothing here fails on a number.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KALVO_BENCH_BUILD_DIR:-$root/build-bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKALVO_BUILD_BENCH=ON \
    -DKALVO_BUILD_TESTS=OFF >/dev/null
targets=$(cd "$root/bench" && ls bench_*.cpp | sed 's/\.cpp$//')
# shellcheck disable=SC2086
cmake --build "$build" -j2 --target $targets
for t in $targets; do
    echo "== $t"
    QT_QPA_PLATFORM=offscreen "$build/bin/$t"
done
