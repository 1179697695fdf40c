#!/usr/bin/env bash
# Builds and runs every benchmark. Each prints its figures as ratios against a floor measured
# in the same run; nothing here fails on a number.
#
#   scripts/bench.sh                  every bench/bench_*.cpp
#   scripts/bench.sh bench_ticket     only those named
#
# bench_dispatch needs the PostgreSQL and CUPS fixtures: they are started here, in a fixture
# folder of this run's own, only when it is among the benchmarks to run, and stopped again at
# the end, also on failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KALVO_BENCH_BUILD_DIR:-$root/build-bench}
needs_fixtures=(bench_dispatch)

if [ $# -gt 0 ]; then
    targets="$*"
else
    targets=$(cd "$root/bench" && ls bench_*.cpp | sed 's/\.cpp$//')
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKALVO_BUILD_BENCH=ON \
    -DKALVO_BUILD_TESTS=OFF >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" -j2 --target $targets

# Those that need the fixtures run last, so a run ends with bench_dispatch's two figures.
plain=() with_fixtures=()
for t in $targets; do
    needs=0
    for n in "${needs_fixtures[@]}"; do
        [ "$t" = "$n" ] && needs=1
    done
    if [ $needs = 1 ]; then with_fixtures+=("$t"); else plain+=("$t"); fi
done

started=()
fixture_dir=
stop_fixtures() {
    local i
    for ((i = ${#started[@]} - 1; i >= 0; i--)); do
        KALVO_FIXTURE_DIR=$fixture_dir "${started[$i]}" stop ||
            echo "bench.sh: stopping ${started[$i]##*/} failed" >&2
    done
    [ -n "$fixture_dir" ] && rm -rf "$fixture_dir"
    return 0
}
trap stop_fixtures EXIT

if [ ${#with_fixtures[@]} -gt 0 ]; then
    # Short, because the CUPS socket's path must fit a domain socket address.
    fixture_dir=$(mktemp -d /tmp/kalvo-bench.XXXXXX)
    chmod 755 "$fixture_dir"
    export KALVO_FIXTURE_DIR=$fixture_dir
    for fixture in postgres cups; do
        env_lines=$("$root/scripts/fixtures/$fixture.sh" start)
        started+=("$root/scripts/fixtures/$fixture.sh")
        eval "$env_lines"
    done
fi

for t in ${plain[@]+"${plain[@]}"} ${with_fixtures[@]+"${with_fixtures[@]}"}; do
    echo "== $t"
    QT_QPA_PLATFORM=offscreen "$build/bin/$t"
done
