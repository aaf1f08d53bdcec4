#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Listening to a take while it records (fonora db play --live), against the private server of
# scripts/with-postgres: a colleague's role that may read the table starts listening while the
# recording runs (virtual devices, real-time pace); what its output device played is the stored
# take from where it joined to the end, byte for byte; it ends a little after the post and says
# the recording was stored. An IMA ADPCM take into a bytea field is heard as its decoded end.
# A take cancelled (its post refused) and a recorder killed each end
# the listening with their own words (the colleague, who may hear a take, may not adopt the
# killed recorder's), and a role that may not read the take is refused, naming the object.
# Usage: live_play_pg_test.sh FONORA
set -euo pipefail
source "$(dirname "$0")/server_take_helpers.sh"
# A sound that never repeats, so that a piece of it is found in one place only.
ffmpeg -v error -f lavfi -i "anoisesrc=d=30:c=pink:r=22050:s=7" -ac 1 -c:a pcm_s16le noise.wav
export FONORA_AUDIO=virtual FONORA_VIRTUAL_INPUT=file:$dir/noise.wav XDG_CACHE_HOME="$dir/ws1"
pcm=(--input pcm:22050:16:1 --to pcm:22050:16:1)

"$fonora" db create "$db" -q
sql "CREATE ROLE colleague LOGIN; GRANT SELECT ON db TO colleague; CREATE ROLE stranger LOGIN"
as() { echo "$db" | sed "s/user=[^ ]*/user=$1/"; }

# A colleague listens from 3 s into a 6 s take.
key=$("$fonora" db add "$db" --name live -q)
"$fonora" db record "$db" "$key" --seconds 6 "${pcm[@]}" -q & rec=$!
await_take 88200
FONORA_VIRTUAL_OUTPUT=file:$dir/heard.wav "$fonora" db play "$(as colleague)" "$key" --live \
  2> heard.txt & play=$!
wait $rec
posted=$(date +%s.%N)
wait $play || { cat heard.txt; fail "listening failed"; }
ended=$(date +%s.%N)
grep -q "listening to the take of fonora on" heard.txt || { cat heard.txt; fail "no listening line"; }
grep -q "played live; the recording was stored" heard.txt || { cat heard.txt; fail "no end line"; }
awk -v a="$posted" -v b="$ended" 'BEGIN { exit !(b - a < 4) }' ||
  fail "listening ended $(awk -v a="$posted" -v b="$ended" 'BEGIN { print b - a }') s after the post"
"$fonora" db export "$db" "$key" stored.wav -q
python3 - heard.wav stored.wav <<'EOF' || fail "what was heard is not the stored take"
import sys
heard = open(sys.argv[1], "rb").read()[44:]
stored = open(sys.argv[2], "rb").read()[44:]
at = stored.find(heard[:2000])
assert len(heard) >= 22050 * 2 and at > 0, (len(heard), at)
assert stored[at:] == heard, "the heard sound differs from the take after %d bytes" % at
print("heard %.2f s of the %.2f s take, from %.2f s" % (len(heard) / 44100, len(stored) / 44100, at / 44100))
EOF

# A block codec into a bytea field (its post removes the object, so the end is read from the
# record): what was heard is the stored take decoded, from the block where it joined to its end.
sql 'CREATE TABLE b (fonora_key bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, "Name" text, "Voice" bytea)'
bkey=$("$fonora" db add "$db" --table b --name ima -q)
"$fonora" db record "$db" "$bkey" --table b --seconds 4 --input pcm:22050:16:1 \
  --to ima-adpcm:22050:1 -q & rec=$!
await_take 22000
FONORA_VIRTUAL_OUTPUT=file:$dir/heard-ima.wav "$fonora" db play "$db" "$bkey" --table b --live \
  2> heard-ima.txt & play=$!
wait $rec
wait $play || { cat heard-ima.txt; fail "listening to an IMA ADPCM take failed"; }
grep -q "the recording was stored" heard-ima.txt || { cat heard-ima.txt; fail "bytea: no end line"; }
"$fonora" db export "$db" "$bkey" --table b stored-ima.wav -q
"$fonora" convert stored-ima.wav decoded.wav --to pcm:22050:16:1 -q
python3 - heard-ima.wav decoded.wav <<'EOF' || fail "what was heard is not the IMA ADPCM take"
import sys
heard = open(sys.argv[1], "rb").read()[44:]
decoded = open(sys.argv[2], "rb").read()[44:]
assert len(heard) >= 22050 and decoded.endswith(heard), (len(heard), len(decoded))
EOF

# A take whose post is refused (another user changed the record) is cancelled on the server.
"$fonora" db record "$db" "$key" --seconds 4 "${pcm[@]}" -q 2> /dev/null & rec=$!
await_take 44000
"$fonora" db play "$db" "$key" --live 2> cancelled.txt & play=$!
sleep 0.5
"$fonora" db import "$db" "$key" stored.wav -q
wait $rec && fail "a post over another user's change succeeded"
wait $play || { cat cancelled.txt; fail "listening to a cancelled take failed"; }
grep -q "the recording was cancelled" cancelled.txt || { cat cancelled.txt; fail "not said cancelled"; }

# A recorder killed: the listener plays what was committed and says why it ended.
"$fonora" db record "$db" "$key" --seconds 60 "${pcm[@]}" -q & rec=$!
await_take 44000
"$fonora" db play "$db" "$key" --live 2> killed.txt & play=$!
sleep 1
kill -9 $rec; wait $rec 2>/dev/null || true
wait $play || { cat killed.txt; fail "listening to a killed recorder failed"; }
grep -q "the recorder stopped without storing it" killed.txt || { cat killed.txt; fail "not said"; }
# The colleague may hear the take but not adopt it: only the recording role's side removes it.
XDG_CACHE_HOME="$dir/ws3" "$fonora" db recover "$(as colleague)" --all 2> adopt.txt || true
grep -q "role colleague may not remove it" adopt.txt || { cat adopt.txt; fail "adopted by a reader"; }
[ "$(sql 'SELECT count(*) FROM fonora_takes')" = 1 ] || fail "a reader's recovery took the take"
XDG_CACHE_HOME="$dir/ws2" "$fonora" db recover "$db" --all -q 2> /dev/null || true

# A role that may read the table only since the take began may not read the take.
"$fonora" db record "$db" "$key" --seconds 3 "${pcm[@]}" -q & rec=$!
await_take 1000
sql "GRANT SELECT ON db TO stranger"
if "$fonora" db play "$(as stranger)" "$key" --live 2> refused.txt; then fail "a stranger listened"; fi
grep -q "role stranger may not read its large object" refused.txt || { cat refused.txt; fail "no reason"; }
wait $rec
# No take in progress.
if "$fonora" db play "$db" "$key" --live 2> none.txt; then fail "listened to nothing"; fi
grep -q "no take is being recorded" none.txt || { cat none.txt; fail "no reason without a take"; }
echo "live listening: heard the take as stored; cancelled, killed and refused said"
