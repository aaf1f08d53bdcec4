#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Takes on the server, measured: the time `db record --seconds N` takes beyond its N seconds
# (connecting, the post, the end) with the take kept on the server and with --local, for each
# N given, and the seconds a killed recorder loses when its take is stored from another
# workstation (its cache folder deleted). The virtual input device, paced by the clock;
# PCM 44100 Hz stereo 16 bits (176 KB/s). The two paths of one length record at once, into two
# records, so that they share the machine's load.
# Usage: scripts/with-postgres bench/server_takes.sh FONORA [SECONDS...]   (default: 10 600)
set -euo pipefail
fonora=$1
shift
lengths=("$@")
[ ${#lengths[@]} -gt 0 ] || lengths=(10 600)
db=$FONORA_TEST_PG
dir=$(mktemp -d "${TMPDIR:-/tmp}/fonora-bench-servertakes.XXXXXX")
trap 'rm -rf "$dir"' EXIT
cd "$dir"
export FONORA_AUDIO=virtual FONORA_VIRTUAL_INPUT=tone:440 XDG_CACHE_HOME="$dir/ws1"
pcm=(--input pcm:44100:16:2 --to pcm:44100:16:2)
sql() { psql -X -Atqc "$1"; }
"$fonora" db create "$db" -q
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

# Seconds of one run beyond its recording.
record() {
  local key=$1 seconds=$2 start end
  shift 2
  start=$(date +%s.%N)
  "$fonora" db record "$db" "$key" --seconds "$seconds" "${pcm[@]}" "$@" -q
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" -v s="$seconds" 'BEGIN { printf "%.3f", b - a - s }'
}
for n in "${lengths[@]}"; do
  ks=$("$fonora" db add "$db" --name server -q)
  kl=$("$fonora" db add "$db" --name local -q)
  record "$ks" "$n" > server.txt &
  a=$!
  record "$kl" "$n" --local > local.txt &
  b=$!
  wait $a $b
  s=$(cat server.txt) l=$(cat local.txt)
  echo "take of $n s: beyond the recording, on the server ${s} s, local ${l} s (ratio $(awk -v s="$s" -v l="$l" 'BEGIN { printf "%.2f", s / l }'))"
done

# A recorder killed 6 s into its take, its cache folder deleted, the take stored from elsewhere.
key=$("$fonora" db add "$db" --name killed -q)
"$fonora" db record "$db" "$key" --seconds 600 "${pcm[@]}" -q & rec=$!
until [ "$(sql "SELECT count(*) FROM fonora_takes" 2>/dev/null || echo 0)" = 1 ]; do sleep 0.05; done
sleep 6
recorded=$(sql "SELECT extract(epoch FROM now() - started) FROM fonora_takes")
kill -9 $rec
wait $rec 2>/dev/null || true
rm -rf "$dir/ws1"
export XDG_CACHE_HOME="$dir/ws2"
"$fonora" db recover "$db" --all -q
"$fonora" db export "$db" "$key" killed.wav -q
stored=$(ffprobe -v error -show_entries format=duration -of csv=p=0 killed.wav)
echo "killed after ${recorded} s of take: ${stored} s stored, $(awk -v r="$recorded" -v s="$stored" 'BEGIN { printf "%.2f", r - s }') s lost"
