#!/usr/bin/env bash
# The service on a demo, on a fresh Debian 12 machine: installs what is missing, builds,
# starts a private PostgreSQL with a small sales database and a private CUPS with the
# printers "Kitchen" and "Bar" (each keeps the tickets it receives as PDF files), makes a
# program folder and runs the program in it. Stops everything when the program ends.
#
#   scripts/demo.sh                    run on $DISPLAY (or on a virtual display when none)
#   scripts/demo.sh --screenshot F     take a screenshot to F after a few seconds and stop
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KALVO_BUILD_DIR:-$root/build}
screenshot=
if [ "${1:-}" = --screenshot ]; then
    screenshot=$(realpath -m "${2:?--screenshot needs a file name}")
fi

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"

demo=$(mktemp -d /tmp/kalvo-demo.XXXXXX)
chmod 755 "$demo"
export KALVO_FIXTURE_DIR=$demo/services
mkdir -p "$KALVO_FIXTURE_DIR"
chmod 755 "$KALVO_FIXTURE_DIR"
started=()
xvfb_pid=
cleanup() {
    local i
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    for ((i = ${#started[@]} - 1; i >= 0; i--)); do
        "${started[$i]}" stop || true
    done
}
trap cleanup EXIT
for fixture in postgres cups; do
    eval "$("$root/scripts/fixtures/$fixture.sh" start)"
    started+=("$root/scripts/fixtures/$fixture.sh")
done

# The sales database, owned by the service's login role.
export PGPASSWORD=$KALVO_PG_SUPERPASSWORD
psql_super=(psql -q -X -v ON_ERROR_STOP=1 -h "$KALVO_PG_HOST" -p "$KALVO_PG_PORT" -U "$KALVO_PG_SUPERUSER")
"${psql_super[@]}" -d postgres -c "create database sales owner $KALVO_PG_USER" >/dev/null
export PGPASSWORD=$KALVO_PG_PASSWORD
psql_user=(psql -q -X -v ON_ERROR_STOP=1 -h "$KALVO_PG_HOST" -p "$KALVO_PG_PORT" -U "$KALVO_PG_USER" -d sales)
"${psql_user[@]}" -f "$root/tests/server/sales-schema.sql" >/dev/null
"${psql_user[@]}" -f "$root/demo/sales-data.sql" >/dev/null
unset PGPASSWORD

# The program folder: the executable, its logo, its template and config.db.
program=$demo/program
mkdir -p "$program"
cp "$build/bin/kalvo-print-service" "$root/demo/Logo.jpg" "$program/"
[ -f "$root/resources/KitchenOrder.fr3" ] && cp "$root/resources/KitchenOrder.fr3" "$program/"
sqlite3 "$program/config.db" < "$root/resources/config.sql"
sql_text() { printf "'%s'" "${1//\'/\'\'}"; }
sqlite3 "$program/config.db" <<SQL
insert into config (server, port, username, password, database, check_order_interval)
values ($(sql_text "$KALVO_PG_HOST"), $KALVO_PG_PORT, $(sql_text "$KALVO_PG_USER"),
        $(sql_text "$KALVO_PG_PASSWORD"), 'sales', 5);
insert into printer (printer_name, item_type_ids) values ('Kitchen', '1,2'), ('Bar', '3,4');
SQL

if [ -z "${DISPLAY:-}" ] || [ -n "$screenshot" ]; then
    display=:$((90 + RANDOM % 100))
    Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=$display
    sleep 1
    [ -z "$screenshot" ] && echo "demo: no display; running on the virtual display $DISPLAY"
fi

cat <<MSG
demo: program folder   $program
demo: sales database   sales on $KALVO_PG_HOST:$KALVO_PG_PORT (user $KALVO_PG_USER)
demo: printed tickets  $KALVO_CUPS_CAPTURE_DIR/<job>/document (PDF)
demo: File -> Exit ends the demo.
MSG

if [ -n "$screenshot" ]; then
    "$program/kalvo-print-service" &
    pid=$!
    sleep "${KALVO_DEMO_WAIT:-6}"
    import -window root "$screenshot"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "demo: screenshot in $screenshot"
else
    "$program/kalvo-print-service"
fi
