#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing the service need.
# Idempotent and non-interactive; prints nothing when all is already there.
set -euo pipefail

packages=(
    # build
    build-essential cmake ninja-build pkg-config git
    qt6-base-dev qt6-declarative-dev libqt6opengl6-dev libgl-dev
    libsqlite3-dev libpq-dev libcups2-dev
    # run: JPEG and other image plug-ins, the offscreen/X11 platforms, fonts with stable metrics
    qt6-qpa-plugins qt6-image-formats-plugins fonts-liberation2 fonts-dejavu-core
    # test fixtures and tools: a real PostgreSQL and a real CUPS, PDF text, a virtual display,
    # keys pressed on it from outside and a window manager that moves the focus as a desktop's
    postgresql postgresql-client sqlite3 cups cups-client cups-bsd cups-filters
    poppler-utils xvfb xauth x11-apps imagemagick xdotool openbox
    # CUPS's own driverless printer emulator, and the D-Bus system bus, avahi daemon and
    # namespace tools the fixture runs it with
    cups-ipp-utils dbus avahi-daemon iproute2 util-linux
    # fuzzing
    clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    SUDO=sudo
else
    SUDO=
fi
export DEBIAN_FRONTEND=noninteractive
# Services must not start on their own: the fixtures start private instances.
policy=/usr/sbin/policy-rc.d
created_policy=0
if [ ! -e "$policy" ] && [ -z "$SUDO" ]; then
    printf '#!/bin/sh\nexit 101\n' > "$policy" && chmod +x "$policy" && created_policy=1
fi
trap '[ $created_policy = 1 ] && rm -f "$policy"' EXIT
log=$(mktemp)
if ! { $SUDO apt-get update -qq && $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "install-deps: could not install: ${missing[*]}" >&2
    exit 1
fi
rm -f "$log"
