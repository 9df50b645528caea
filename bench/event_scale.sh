#!/bin/bash
# event_scale.sh: the station's `event` table at scale, measured. Starts a
# private PostgreSQL cluster (initdb in a temporary folder, its own port and
# socket; as "nobody" when run as root), creates `event` with the service's
# own DDL (server/store/store_schema.cpp), fills it with ROWS rows shaped like
# CONTROLLERS controllers reporting once a minute (each on its own second of
# the minute, inserted in time order with the indexes in place, as the
# service inserts), ANALYZEs, and prints the table's and indexes' sizes,
# bytes per row, and the journal browser's query for a window of time
# (EXPLAIN ANALYZE, and the wall time of fetching the whole result with psql),
# then what a day and a year come to.
#
#   bench/event_scale.sh [ROWS] [CONTROLLERS]      (defaults 10000000 100000)
#
# Needs the PostgreSQL server binaries (/usr/lib/postgresql/*/bin) and a few
# GiB of free space in $TMPDIR (/tmp by default). The cluster is removed at the end.
set -euo pipefail

ROWS=${1:-10000000}
CONTROLLERS=${2:-100000}
MINUTES=$(( (ROWS + CONTROLLERS - 1) / CONTROLLERS ))
CHUNK_MINUTES=${CHUNK_MINUTES:-10}        # minutes of rows per INSERT statement
T0=1764547200                             # 2025-12-01 00:00:00 UTC: the first minute's start
RECEIVER=station-rx1                      # the receiving host's name, as the service writes it

BIN=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n1)
[ -x "$BIN/initdb" ] || { echo "event_scale: no PostgreSQL server binaries under /usr/lib/postgresql" >&2; exit 2; }

DIR=$(mktemp -d "${TMPDIR:-/tmp}/event-scale-XXXXXX")
AS=()
if [ "$(id -u)" = 0 ]; then
  chown nobody: "$DIR"
  AS=(runuser -u nobody --)
fi
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cleanup() {
  "${AS[@]}" "$BIN/pg_ctl" stop -D "$DIR/data" -m fast -w >/dev/null 2>&1 || true
  rm -rf "$DIR"
}
trap cleanup EXIT

"${AS[@]}" "$BIN/initdb" -D "$DIR/data" -U postgres -A trust -E UTF8 --locale=C --no-sync >/dev/null
# Default settings but for the write-ahead log's checkpoint spacing and fsync:
# they only make the fill quicker, not the table or its queries different.
"${AS[@]}" "$BIN/pg_ctl" start -w -D "$DIR/data" -l "$DIR/server.log" \
  -o "-k $DIR -p $PORT -c listen_addresses= -F -c max_wal_size=4GB -c checkpoint_timeout=30min" >/dev/null
# Under root the cluster's folder is nobody's; psql reads its files as root.
export PGHOST=$DIR PGPORT=$PORT PGUSER=postgres PGDATABASE=postgres
Q() { "$BIN/psql" -X -q -v ON_ERROR_STOP=1 -At "$@"; }

now() { date +%s.%N; }
since() { echo "$(now) - $1" | bc; }

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores," \
     "$(free -g | awk '/^Mem:/ {print $2}') GiB memory, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "PostgreSQL: $(Q -c 'SHOW server_version'), shared_buffers $(Q -c 'SHOW shared_buffers'), work_mem $(Q -c 'SHOW work_mem')"

# The service's DDL for the journal (server/store/store_schema.cpp).
Q <<'SQL'
CREATE TABLE IF NOT EXISTS event (id BIGSERIAL PRIMARY KEY, serial BIGINT NOT NULL, code INTEGER NOT NULL, source INTEGER NOT NULL, at BIGINT NOT NULL, receiver TEXT NOT NULL DEFAULT '');
CREATE INDEX IF NOT EXISTS event_at ON event(at);
CREATE INDEX IF NOT EXISTS event_serial_at ON event(serial, at);
SQL

echo "filling: $ROWS rows, $CONTROLLERS controllers x $MINUTES minutes, $CHUNK_MINUTES minutes per statement"
START=$(now)
for (( m = 0; m < MINUTES; m += CHUNK_MINUTES )); do
  last=$(( m + CHUNK_MINUTES - 1 < MINUTES - 1 ? m + CHUNK_MINUTES - 1 : MINUTES - 1 ))
  # A controller reports on its own second of each minute; most reports are
  # the link's and the sensors' coming and going, a few an alarm, one in
  # twenty by SMS. Rows go in the order they arrive.
  Q <<SQL
INSERT INTO event (serial, code, source, at, receiver)
SELECT 1000000 + c,
       (ARRAY[40, 42, 1, 45, 43, 10, 8, 2, 9, 3])[1 + (hashint4(c * 7919 + m) & 2147483647) % 10],
       CASE WHEN (hashint4(c + m * 104729) & 2147483647) % 20 = 0 THEN 1 ELSE 0 END,
       $T0 + m * 60 + c % 60,
       '$RECEIVER'
  FROM generate_series($m, $last) AS m, generate_series(0, $CONTROLLERS - 1) AS c
 WHERE m::bigint * $CONTROLLERS + c < $ROWS
 ORDER BY m, c % 60, c;
SQL
  printf '  %d of %d minutes, %.0f s\n' "$(( last + 1 ))" "$MINUTES" "$(since "$START")"
done
FILL=$(since "$START")
# VACUUM as autovacuum would have done on a running station (it sets the
# rows' visibility and hint bits, which the first reads would otherwise
# write), ANALYZE for the planner, and a checkpoint so that no read has to
# write out a page the fill left dirty.
START=$(now)
Q -c 'VACUUM (ANALYZE) event'
Q -c 'CHECKPOINT'
printf 'filled in %.0f s (%.0f rows/s, indexes in place), VACUUM ANALYZE and CHECKPOINT %.1f s\n' "$FILL" "$(echo "$ROWS / $FILL" | bc -l)" "$(since "$START")"

COUNT=$(Q -c 'SELECT count(*) FROM event')
HEAP=$(Q -c "SELECT pg_relation_size('event')")
TOTAL=$(Q -c "SELECT pg_total_relation_size('event')")
echo
echo "rows:                      $COUNT"
echo "table (heap):              $(Q -c "SELECT pg_size_pretty(pg_relation_size('event'))") ($HEAP bytes, $(echo "$HEAP / $COUNT" | bc -l | xargs printf '%.1f') bytes a row)"
Q -F ' ' -c "SELECT c.relname, pg_relation_size(c.oid), pg_size_pretty(pg_relation_size(c.oid))
               FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid WHERE i.indrelid = 'event'::regclass ORDER BY c.relname" |
  while read -r name bytes pretty; do
    printf 'index %-19s %s (%s bytes, %.1f bytes a row)\n' "$name:" "$pretty" "$bytes" "$(echo "$bytes / $COUNT" | bc -l)"
  done
INDEXES=$(Q -c "SELECT pg_indexes_size('event')")
echo "indexes together:          $(Q -c "SELECT pg_size_pretty(pg_indexes_size('event'))") ($INDEXES bytes)"
echo "total (pg_total_relation): $(Q -c "SELECT pg_size_pretty(pg_total_relation_size('event'))") ($TOTAL bytes, $(echo "$TOTAL / $COUNT" | bc -l | xargs printf '%.1f') bytes a row)"

# The journal browser's query over windows of 1 minute, 10 minutes and one
# day (which here holds the whole table). The first run of each reads from disk or the OS cache, the
# second from PostgreSQL's buffers as far as they hold it.
QUERY='SELECT id, serial, code, source, at, receiver FROM event WHERE at >= $1 AND at < $2 ORDER BY at, id'
echo
echo "journal browser's query: $QUERY"
for window in 60 600 86400; do
  from=$T0
  to=$(( T0 + window ))
  echo
  if (( window == 86400 )); then
    echo "window of one day: at >= $from AND at < $to"
  else
    echo "window of $(( window / 60 )) min: at >= $from AND at < $to"
  fi
  Q <<SQL | sed 's/^/  /'
PREPARE browse(bigint, bigint) AS $QUERY;
EXPLAIN (ANALYZE, BUFFERS, COSTS OFF) EXECUTE browse($from, $to);
SQL
  for run in 1 2; do
    START=$(now)
    fetched=$(printf '\\set FETCH_COUNT 100000\nPREPARE browse(bigint, bigint) AS %s;\nEXECUTE browse(%s, %s);\n' "$QUERY" "$from" "$to" |
                "$BIN/psql" -X -q -At | wc -l)
    took=$(since "$START")
    printf '  psql fetching the whole result (through a cursor, 100000 rows a fetch), run %d: %d rows in %.2f s (%.2f us a row)\n' \
      "$run" "$fetched" "$took" "$(echo "$took * 1000000 / ($fetched + 1)" | bc -l)"
    FETCH_US=$(echo "$took * 1000000 / ($fetched + 1)" | bc -l)
  done
done

# One point's day, the other index's query.
echo
echo "one point's events of the day (index event_serial_at):"
Q -c "EXPLAIN (ANALYZE, COSTS OFF) SELECT id, serial, code, source, at, receiver FROM event
      WHERE serial = $(( 1000000 + CONTROLLERS / 2 )) AND at >= $T0 AND at < $(( T0 + 86400 )) ORDER BY at, id" | sed 's/^/  /'

# What a day and a year come to at this density (one event per controller a minute).
PER_DAY=$(( CONTROLLERS * 1440 ))
echo
echo "at $CONTROLLERS controllers, one event a minute each:"
awk -v day="$PER_DAY" -v heap="$HEAP" -v idx="$INDEXES" -v total="$TOTAL" -v n="$COUNT" 'BEGIN {
  g = 1024 * 1024 * 1024
  printf "  a day:  %d rows, table %.1f GiB + indexes %.1f GiB = %.1f GiB\n", day, day * heap / n / g, day * idx / n / g, day * total / n / g
  printf "  a year: %.3g rows, table %.2f TiB + indexes %.2f TiB = %.2f TiB\n", day * 365, day * 365 * heap / n / g / 1024,
         day * 365 * idx / n / g / 1024, day * 365 * total / n / g / 1024
}'
printf '  a whole day through the browser'"'"'s query at the last rate measured (%.2f us a row): %.0f s\n' "$FETCH_US" \
  "$(echo "$FETCH_US * $PER_DAY / 1000000" | bc -l)"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
