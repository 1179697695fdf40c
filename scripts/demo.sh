#!/usr/bin/env bash
# The service on a demo, on a fresh Debian 12 machine: installs what is missing, builds,
# starts a private PostgreSQL with a small sales database and a private CUPS with the
# printers "Kitchen" and "Bar", makes a program folder and runs the program in it. While it
# runs, new orders keep arriving on the sales database, and every ticket the printers receive
# is kept as a PDF file in the demo folder. Stops everything it started when the program ends,
# on Ctrl+C and on any other way out.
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
tickets=$demo/tickets
# The program's activity log goes below XDG_DATA_HOME: kept inside the demo folder, the demo
# never writes into the user's home.
export XDG_DATA_HOME=$demo/data
activity_log="$XDG_DATA_HOME/Kalvo Print Service/activity.log"
program_output=$demo/program.log
feeder_output=$demo/orders.log
mkdir -p "$tickets" "$XDG_DATA_HOME"
export KALVO_FIXTURE_DIR=$demo/services
mkdir -p "$KALVO_FIXTURE_DIR"
chmod 755 "$KALVO_FIXTURE_DIR"

started=()
xvfb_pid=
program_pid=
feeder_pid=

# Copies every job the capture back-end has finished into the tickets folder once, as
# <job id>-<printer>.pdf. A job's capture folder only appears when it is complete.
collect_tickets() {
    local job id printer
    [ -n "${KALVO_CUPS_CAPTURE_DIR:-}" ] && [ -d "$KALVO_CUPS_CAPTURE_DIR" ] || return 0
    for job in "$KALVO_CUPS_CAPTURE_DIR"/[0-9]*; do
        [ -f "$job/document" ] || continue
        id=${job##*/}
        printer=$(cat "$job/printer" 2>/dev/null || true)
        printer=${printer//[^A-Za-z0-9_.-]/_}
        [ -e "$tickets/$id-${printer:-unknown}.pdf" ] && continue
        # Through a temporary name, so the folder never shows half a file.
        if cp "$job/document" "$tickets/.$id.part"; then
            mv "$tickets/.$id.part" "$tickets/$id-${printer:-unknown}.pdf" || true
        fi
    done
    return 0
}

ticket_count() {
    find "$tickets" -maxdepth 1 -name '*.pdf' | wc -l
}

# Waits without holding up the traps (a foreground sleep would delay them until it ends).
pause_pid=
pause() {
    sleep "$1" &
    pause_pid=$!
    wait "$pause_pid" || true
    pause_pid=
}

# Stops a process the script started and waits (bounded) until it is gone. No "wait": after
# Ctrl+C, bash can lose track of a child that died meanwhile and wait for it forever.
stop_pid() {
    local pid=$1 _
    [ -n "$pid" ] || return 0
    kill "$pid" 2>/dev/null || return 0
    for _ in $(seq 1 100); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
}

cleanup() {
    local i
    trap - INT TERM HUP
    stop_pid "$pause_pid"
    stop_pid "$feeder_pid"
    feeder_pid=
    stop_pid "$program_pid"
    program_pid=
    # The last tickets before the printers' files go with the fixtures.
    collect_tickets || true
    stop_pid "$xvfb_pid"
    xvfb_pid=
    for ((i = ${#started[@]} - 1; i >= 0; i--)); do
        "${started[$i]}" stop || true
    done
    echo "demo: stopped; $(ticket_count) tickets in $tickets"
    echo "demo: the demo folder $demo stays for a look (rm -rf it when done)"
}
trap cleanup EXIT
# A signal ends the script through its EXIT trap, which stops everything.
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

for fixture in postgres cups; do
    env_lines=$("$root/scripts/fixtures/$fixture.sh" start)
    started+=("$root/scripts/fixtures/$fixture.sh")
    eval "$env_lines"
done

# The sales database, owned by the service's login role.
psql_super=(psql -q -X -v ON_ERROR_STOP=1 -h "$KALVO_PG_HOST" -p "$KALVO_PG_PORT" -U "$KALVO_PG_SUPERUSER")
PGPASSWORD=$KALVO_PG_SUPERPASSWORD "${psql_super[@]}" -d postgres \
    -c "create database sales owner $KALVO_PG_USER" >/dev/null
psql_user=(psql -q -X -v ON_ERROR_STOP=1 -h "$KALVO_PG_HOST" -p "$KALVO_PG_PORT" -U "$KALVO_PG_USER" -d sales)
PGPASSWORD=$KALVO_PG_PASSWORD "${psql_user[@]}" -f "$root/tests/server/sales-schema.sql" >/dev/null
PGPASSWORD=$KALVO_PG_PASSWORD "${psql_user[@]}" -f "$root/demo/sales-data.sql" >/dev/null

# The program folder: the executable, the render worker beside it, its logo, its template and
# config.db. The service looks
# for new orders every 3 seconds.
program=$demo/program
mkdir -p "$program"
cp "$build/bin/kalvo-print-service" "$build/bin/kalvo-render-worker" "$root/demo/Logo.jpg" \
    "$program/"
[ -f "$root/resources/KitchenOrder.fr3" ] && cp "$root/resources/KitchenOrder.fr3" "$program/"
sqlite3 "$program/config.db" < "$root/resources/config.sql"
sql_text() { printf "'%s'" "${1//\'/\'\'}"; }
sqlite3 "$program/config.db" <<SQL
insert into config (server, port, username, password, database, check_order_interval)
values ($(sql_text "$KALVO_PG_HOST"), $KALVO_PG_PORT, $(sql_text "$KALVO_PG_USER"),
        $(sql_text "$KALVO_PG_PASSWORD"), 'sales', 3);
insert into printer (printer_name, item_type_ids) values ('Kitchen', '1,2'), ('Bar', '3,4');
SQL

# The sales program's side: a new invoice every few seconds with a few lines from the demo
# menu, always something for the kitchen (item types 1, 2) and something for the bar (3, 4),
# while the tickets are copied out as they complete. It ends with the demo (and on its own
# should the script vanish without its trap).
feed_orders() {
    local -A items=([kitchen]="101 102 103 201 202" [bar]="301 302 401 402")
    local -A notes=([kitchen]="||extra spicy|no onions|well done" [bar]="||less sugar|with ice|no ice")
    local invoice=2001 next_order=$((SECONDS + 3)) seq sql room card salesman kind
    local -a menu remarks
    local first count k sleeper=
    # Ctrl+C is the script's to handle: it stops the feeder when it stops everything else.
    trap '' INT
    trap '[ -n "$sleeper" ] && kill "$sleeper" 2>/dev/null; exit 0' TERM
    while kill -0 $$ 2>/dev/null; do
        collect_tickets
        # A thousand orders (well over an hour) and the sales program falls silent.
        if [ $invoice -lt 3000 ] && [ $SECONDS -ge $next_order ]; then
            room=$((RANDOM % 3))
            card=$room
            [ $room = 0 ] && room=null card=null
            salesman=$((1 + RANDOM % 2))
            sql="begin; insert into arinv (arinvoice_id, invoice_no, room_id, gcard_id)
                 values ($invoice, 'INV-$invoice', $room, $card);"
            seq=0
            for kind in kitchen bar; do
                read -ra menu <<<"${items[$kind]}"
                IFS='|' read -ra remarks <<<"${notes[$kind]}"
                # One or two different dishes or drinks, each with a remark now and then.
                first=$((RANDOM % ${#menu[@]}))
                count=$((1 + RANDOM % 2))
                for ((k = 0; k < count; k++)); do
                    seq=$((seq + 1))
                    sql+=" insert into arinv_item (arinvoice_id, seq, item_id, salesman_id,
                           quantity, description, order_printed)
                           values ($invoice, $seq, ${menu[(first + k) % ${#menu[@]}]}, $salesman,
                                   $((1 + RANDOM % 3)), '${remarks[RANDOM % ${#remarks[@]}]}', null);"
                done
            done
            sql+=" commit;"
            if PGPASSWORD=$KALVO_PG_PASSWORD "${psql_user[@]}" -c "$sql" >>"$feeder_output" 2>&1; then
                echo "$(date +%T) INV-$invoice with $seq lines" >>"$feeder_output"
            fi
            invoice=$((invoice + 1))
            next_order=$((SECONDS + 4 + RANDOM % 4))
        fi
        sleep 1 &
        sleeper=$!
        wait "$sleeper" || true
        sleeper=
    done
}

if [ -z "${DISPLAY:-}" ] || [ -n "$screenshot" ]; then
    display=:$((90 + RANDOM % 100))
    # A session of its own: the X server stops on Ctrl+C by itself, and would take the
    # program with it before the script could stop both in order.
    setsid Xvfb "$display" -screen 0 1280x768x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=$display
    pause 1
    [ -z "$screenshot" ] && echo "demo: no display; running on the virtual display $DISPLAY"
fi

cat <<MSG
demo: program folder   $program
demo: sales database   sales on $KALVO_PG_HOST:$KALVO_PG_PORT (user $KALVO_PG_USER); a new order every few seconds ($feeder_output)
demo: printed tickets  $tickets/<job>-<printer>.pdf
demo: activity log     $activity_log
demo: program output   $program_output
MSG
[ -z "$screenshot" ] && echo "demo: File -> Exit in the window, or Ctrl+C here, ends the demo."

feed_orders </dev/null &
feeder_pid=$!
"$program/kalvo-print-service" </dev/null >"$program_output" 2>&1 &
program_pid=$!

if [ -n "$screenshot" ]; then
    pause "${KALVO_DEMO_WAIT:-6}"
    if ! kill -0 "$program_pid" 2>/dev/null; then
        echo "demo: the program ended early; its output:" >&2
        cat "$program_output" >&2
        exit 1
    fi
    import -window root "$screenshot"
    echo "demo: screenshot in $screenshot"
    # The first cycle prints the orders already waiting, so a ticket is due by now; give the
    # spooler a moment should it lag behind.
    for _ in $(seq 1 30); do
        collect_tickets
        [ "$(ticket_count)" -gt 0 ] && break
        pause 1
    done
    echo "demo: $(ticket_count) tickets printed so far"
    [ "$(ticket_count)" -gt 0 ] || { echo "demo: no ticket was printed" >&2; exit 1; }
else
    rc=0
    wait "$program_pid" || rc=$?
    program_pid=
    if [ $rc -ne 0 ]; then
        echo "demo: the program ended with status $rc; its output:" >&2
        tail -n 20 "$program_output" >&2
        exit $rc
    fi
fi
