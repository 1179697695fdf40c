#!/usr/bin/env bash
# The whole test run on a fresh Debian 12 machine: installs what is missing, builds, starts
# the services the tests need, runs CTest and stops what it started, also on failure.
#
# Fixtures: every scripts/fixtures/*.sh is called with "start" (it prints lines of
# "export NAME=value" that the tests read) and with "stop" at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KALVO_BUILD_DIR:-$root/build}

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"

own_fixture_dir=
if [ -z "${KALVO_FIXTURE_DIR:-}" ]; then
    KALVO_FIXTURE_DIR=$(mktemp -d /tmp/kalvo-fixtures.XXXXXX)
    own_fixture_dir=$KALVO_FIXTURE_DIR
fi
export KALVO_FIXTURE_DIR
chmod 755 "$KALVO_FIXTURE_DIR"
started=()
stop_fixtures() {
    local i
    for ((i = ${#started[@]} - 1; i >= 0; i--)); do
        "${started[$i]}" stop || echo "test.sh: stopping ${started[$i]##*/} failed" >&2
    done
    [ -n "$own_fixture_dir" ] && rm -rf "$own_fixture_dir"
    return 0
}
trap stop_fixtures EXIT

for fixture in "$root"/scripts/fixtures/*.sh; do
    [ -e "$fixture" ] || continue
    env_lines=$("$fixture" start)
    started+=("$fixture")
    eval "$env_lines"
done

cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 900 "$@"
