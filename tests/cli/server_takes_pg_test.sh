#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Takes kept on the server while they record (fonora db record on a PostgreSQL table, --local
# for the old path), against the private server of scripts/with-postgres: the stored recording
# is the same either way, for a large-object field and a bytea field; nothing stays behind in
# fonora_takes or as an object; a post refused for another user's change keeps the take in a
# file and removes it from the server; the start of a take says the server's bound (a large
# object, a bytea field); a killed recorder's take, its cache folder gone, is
# stored from another workstation, and is not touched while its recorder lives.
# Usage: server_takes_pg_test.sh FONORA
set -euo pipefail
source "$(dirname "$0")/server_take_helpers.sh"
export FONORA_AUDIO=virtual FONORA_VIRTUAL_INPUT=tone:440 XDG_CACHE_HOME="$dir/ws1"
objects() { sql "SELECT count(*) FROM pg_largeobject_metadata"; }
in_progress() { sql "SELECT count(*) FROM fonora_takes" 2>/dev/null || echo 0; }

"$fonora" db create "$db" -q
sql 'CREATE TABLE b (fonora_key bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, "Name" text, "Voice" bytea)'

# The same recording through either path, into either kind of field.
for table in db b; do
  for how in server local; do
    key=$("$fonora" db add "$db" --table "$table" --name "$how" -q)
    flag=(); [ "$how" = local ] && flag=(--local)
    "$fonora" db record "$db" "$key" --table "$table" --seconds 2 "${flag[@]}" -q
    "$fonora" db export "$db" "$key" --table "$table" "$table-$how.wav" -q
  done
  cmp "$table-server.wav" "$table-local.wav" || fail "$table: the server's take differs from the local one"
done
[ "$(in_progress)" = 0 ] || fail "takes stay registered after their post"
[ "$(objects)" = 2 ] || fail "expected the 2 objects of table db, found $(objects)"

# The start of a take says what the server keeps it in and how large that may grow.
for bound in "db:the large object on the server (4 TB)" "b:the bytea field on the server (1 GiB)"; do
  table=${bound%%:*}
  "$fonora" db record "$db" 1 --table "$table" 2> bounds.txt & rec=$!
  await_take 1000
  kill -INT $rec
  wait $rec || { cat bounds.txt; fail "an interrupted take into $table failed"; }
  grep -qF "before ${bound#*:}" bounds.txt || { cat bounds.txt; fail "$table: bound not said"; }
done

# Recording over a take from the server replaces its object.
"$fonora" db record "$db" 1 --seconds 1 -q
[ "$(objects)" = 2 ] || fail "the replaced take's object stays: $(objects) objects"

# Another user's change while recording: the post is refused, the take kept in a file, and
# nothing of it stays on the server.
"$fonora" db record "$db" 1 --seconds 3 -q 2> refused.txt & rec=$!
await_take 20000
"$fonora" db import "$db" 1 db-local.wav -q
if wait $rec; then fail "a post over another user's change succeeded"; fi
grep -q "Record changed by another user" refused.txt || { cat refused.txt; fail "no lost-update refusal"; }
ls fonora-unsaved-db-1-*.wav > /dev/null || fail "the refused take was not kept"
[ "$(in_progress)" = 0 ] || fail "the refused take stays on the server"
[ "$(objects)" = 2 ] || fail "the refused take's object stays: $(objects) objects"

# A recorder killed mid-take, its cache folder deleted: the take is stored from elsewhere.
"$fonora" db record "$db" 2 --seconds 60 -q & rec=$!
await_take 100000
export XDG_CACHE_HOME="$dir/ws2"
"$fonora" db recover "$db" --all 2> live.txt || true
[ "$(in_progress)" = 1 ] || fail "a live recorder's take was taken: $(cat live.txt)"
kill -9 $rec; wait $rec 2>/dev/null || true
rm -rf "$dir/ws1"
"$fonora" db recover "$db" --all 2> recovered.txt || { cat recovered.txt; fail "recover failed"; }
grep -q 'stored into "db", key 2' recovered.txt || { cat recovered.txt; fail "not stored into its record"; }
[ "$(in_progress)" = 0 ] || fail "the recovered take stays registered"
"$fonora" db export "$db" 2 killed.wav -q
seconds=$(ffprobe -v error -show_entries format=duration -of csv=p=0 killed.wav)
awk -v s="$seconds" 'BEGIN { exit !(s >= 2) }' || fail "the recovered take plays $seconds s"
# A recorder killed with its cache folder kept: its local take and the server's copy are one
# recording, stored once.
key=$("$fonora" db add "$db" --name once -q)
"$fonora" db record "$db" "$key" --seconds 60 -q & rec=$!
await_take 50000
kill -9 $rec; wait $rec 2>/dev/null || true
"$fonora" db recover "$db" --all 2> once.txt || { cat once.txt; fail "recover failed"; }
[ "$(grep -c 'stored into' once.txt)" = 1 ] || { cat once.txt; fail "the take was not stored once"; }
grep -q 'removed from the server' once.txt || { cat once.txt; fail "the server's copy stays"; }
[ "$(in_progress)" = 0 ] || fail "the server's copy stays registered"

echo "server takes: same bytes as local takes, refusal kept, killed take stored ($seconds s)"
