#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Many workstations recording into one table at once, each as its own role in one team, with
# the take on the server (the default of `db record`): COUNT roles (ws01...) in the group
# "team", which owns the table. First every workstation records into a record of its own, all
# at once: each stored take must be that workstation's own sound (its own tone) and exactly its
# SECONDS long. Then they record in groups of SHARE into shared records, all at once: in each
# record one post wins, every other is refused ("Record changed by another user") and its take
# kept in a file; nothing may stay in fonora_takes or as a large object no record points at. The
# virtual input at real-time pace; PCM 22050 Hz mono. Prints the counts and the times. The
# server's max_connections is raised to 3 per workstation first (it says why).
# Usage: scripts/with-postgres bench/fifty_workstations.sh FONORA [COUNT [SECONDS [SHARE]]]
#        (default: 50 5 5)
set -euo pipefail
fonora=$1
count=${2:-50}
seconds=${3:-5}
share=${4:-5}
db=$FONORA_TEST_PG
dir=$(mktemp -d "${TMPDIR:-/tmp}/fonora-bench-fifty.XXXXXX")
trap 'rm -rf "$dir"' EXIT
cd "$dir"
sql() { psql -X -Atqc "$1"; }
as() { echo "$db" | sed "s/user=[^ ]*/user=$1/"; }
ws() { printf 'ws%02d' "$1"; }
export FONORA_AUDIO=virtual
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
# A recorder keeps two connections while it records (its data set's and its take's) and opens a
# third for a moment at the start: the server's default of 100 refuses some of 50 recorders.
connections=$((3 * count + 10))
if [ "$(sql 'SHOW max_connections')" -lt "$connections" ]; then
  sql "ALTER SYSTEM SET max_connections = $connections"
  (cd / && "$FONORA_TEST_PG_CTL" stop && "$FONORA_TEST_PG_CTL" start)
fi
echo "server: max_connections $(sql 'SHOW max_connections')"

"$fonora" db create "$db" -q
sql "CREATE ROLE team NOLOGIN; GRANT USAGE, CREATE ON SCHEMA public TO team; ALTER TABLE db OWNER TO team"
for i in $(seq "$count"); do sql "CREATE ROLE $(ws "$i") LOGIN IN ROLE team"; done
for i in $(seq "$count"); do "$fonora" db add "$db" --name "$(ws "$i")" --info own -q > "own-$i.key"; done
for g in $(seq $(((count + share - 1) / share))); do
  "$fonora" db add "$db" --name "shared $g" --info shared -q > "shared-$g.key"
done

# Runs workstation I's take into KEY (its own cache folder and working folder, its own tone);
# the exit status and the seconds it took beyond its recording go to I.PHASE.
take() {
  local i=$1 key=$2 phase=$3 start end status=0
  mkdir -p "ws$i"
  start=$(date +%s.%N)
  (cd "ws$i" && XDG_CACHE_HOME="$dir/ws$i/cache" FONORA_VIRTUAL_INPUT=tone:$((200 + 10 * i)) \
    "$fonora" db record "$(as "$(ws "$i")")" "$key" --seconds "$seconds" -q 2> "../$i.$phase.err") ||
    status=$?
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" -v s="$seconds" -v st="$status" 'BEGIN { printf "%d %.3f\n", st, b - a - s }' > "$i.$phase"
}
summary() {
  cat ./*."$1" | awk '{ n[$1 == 0 ? "stored" : "refused"]++; t += $2; if ($2 > m) m = $2 }
    END { printf "%d stored, %d refused; beyond the recording: mean %.2f s, longest %.2f s\n",
          n["stored"], n["refused"], t / NR, m }'
}

# Own records.
t0=$(date +%s.%N)
for i in $(seq "$count"); do take "$i" "$(cat "own-$i.key")" own & done
wait
echo "own records, $count at once: $(summary own) (phase $(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s)"
for i in $(seq "$count"); do
  [ "$(cut -d' ' -f1 "$i.own")" = 0 ] || echo "  $(ws "$i") failed: $(head -c 600 "$i.own.err")"
done
exact=0
for i in $(seq "$count"); do
  "$fonora" db export "$db" "$(cat "own-$i.key")" "own-$i.wav" -q
  FONORA_VIRTUAL_INPUT=tone:$((200 + 10 * i)) FONORA_VIRTUAL_PACE=fast \
    "$fonora" rec "ref-$i.wav" --seconds "$seconds" --input pcm:22050:16:1 -q
  if cmp -s <(tail -c +45 "own-$i.wav") <(tail -c +45 "ref-$i.wav") &&
    [ "$(sql "SELECT \"Name\" || ' ' || \"Info\" FROM db WHERE fonora_key = $(cat "own-$i.key")")" = "$(ws "$i") own" ]; then
    exact=$((exact + 1))
  fi
done
echo "own records exact (the workstation's own tone, ${seconds} s, its fields kept): $exact of $count"

# Shared records: SHARE workstations into each.
t0=$(date +%s.%N)
for i in $(seq "$count"); do take "$i" "$(cat "shared-$(((i - 1) / share + 1)).key")" shared & done
wait
echo "shared records, $count at once, $share into each: $(summary shared) (phase $(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s)"
refused=$(grep -l "Record changed by another user" ./*.shared.err 2>/dev/null | wc -l)
kept=$(ls ws*/fonora-unsaved-db-*.wav 2>/dev/null | wc -l)
other=$(for i in $(seq "$count"); do [ "$(cut -d' ' -f1 "$i.shared")" = 0 ] || grep -L "Record changed by another user" "$i.shared.err"; done | wc -l)
for i in $(seq "$count"); do
  [ "$(cut -d' ' -f1 "$i.shared")" = 0 ] || grep -q "Record changed by another user" "$i.shared.err" ||
    echo "  $(ws "$i") refused otherwise: $(head -c 600 "$i.shared.err")"
done
keptExact=0
for i in $(seq "$count"); do
  for f in ws"$i"/fonora-unsaved-db-*.wav; do
    [ -e "$f" ] && cmp -s <(tail -c +45 "$f") <(tail -c +45 "ref-$i.wav") && keptExact=$((keptExact + 1))
  done
done
echo "refused as changed by another user: $refused; kept in a file: $kept (the workstation's own take exactly: $keptExact); refused otherwise: $other"
stored=$(sql "SELECT count(*) FROM db WHERE \"Info\" = 'shared' AND \"Voice\" IS NOT NULL")
echo "shared records holding a take: $stored of $(((count + share - 1) / share))"
echo "left in fonora_takes: $(sql 'SELECT count(*) FROM fonora_takes'); large objects: $(sql 'SELECT count(*) FROM pg_largeobject_metadata'), records pointing at one: $(sql 'SELECT count(*) FROM db WHERE "Voice" IS NOT NULL')"
