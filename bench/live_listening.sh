#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Listening to a take while it records, measured: how far behind the recording `db play --live`
# plays. A take of SECONDS (virtual input, real-time pace, 44100 Hz stereo recorded, stored in
# each FORMAT given) is joined by a listener JOIN seconds in, whose virtual output plays in real
# time too. The listener's last sound is the take's last; it comes out when the listener ends,
# while the recording took it when its device stopped, SECONDS after the take began (the
# server's `started`, stamped just after the device started). Their difference is the lag at the
# end; the listener's own estimate at the start is printed beside it. Also checked: what was
# heard is the stored take's end, byte for byte (PCM), and the listener ends within a few
# seconds of the post.
# Usage: scripts/with-postgres bench/live_listening.sh FONORA [SECONDS [JOIN [FORMAT...]]]
#        (default: 20 5 pcm:44100:16:2 ima-adpcm:44100:2 gsm)
set -euo pipefail
fonora=$1
seconds=${2:-20}
join=${3:-5}
shift $(($# < 3 ? $# : 3))
formats=("$@")
[ ${#formats[@]} -gt 0 ] || formats=(pcm:44100:16:2 ima-adpcm:44100:2 gsm)
db=$FONORA_TEST_PG
dir=$(mktemp -d "${TMPDIR:-/tmp}/fonora-bench-live.XXXXXX")
trap 'rm -rf "$dir"' EXIT
cd "$dir"
ffmpeg -v error -f lavfi -i "anoisesrc=d=$((seconds + 10)):c=pink:r=44100:s=3" -ac 2 -c:a pcm_s16le noise.wav
export FONORA_AUDIO=virtual FONORA_VIRTUAL_INPUT=file:$dir/noise.wav XDG_CACHE_HOME="$dir/ws"
sql() { psql -X -Atqc "$1"; }
"$fonora" db create "$db" -q
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for format in "${formats[@]}"; do
  rm -f heard.wav stored.wav
  key=$("$fonora" db add "$db" --name "$format" -q)
  "$fonora" db record "$db" "$key" --seconds "$seconds" --input pcm:44100:16:2 --to "$format" -q &
  rec=$!
  until [ "$(sql "SELECT count(*) FROM fonora_takes" 2>/dev/null || echo 0)" = 1 ]; do sleep 0.02; done
  started=$(sql "SELECT extract(epoch FROM started) FROM fonora_takes")
  sleep "$join"
  FONORA_VIRTUAL_OUTPUT=file:$dir/heard.wav "$fonora" db play "$db" "$key" --live 2> heard.txt &
  play=$!
  wait $rec
  posted=$(date +%s.%N)
  wait $play
  ended=$(date +%s.%N)
  behind=$(sed -n 's/.*, \([0-9.]*\) s behind$/\1/p' heard.txt)
  "$fonora" db export "$db" "$key" stored.wav -q
  same=$(python3 - heard.wav stored.wav "$format" <<'EOF'
import sys
heard = open(sys.argv[1], "rb").read()[44:]
stored = open(sys.argv[2], "rb").read()[44:]
if not sys.argv[3].startswith("pcm"):
    print("decoded: not compared"); sys.exit()
print("the stored take's last %.2f s, byte for byte" % (len(heard) / 176400)
      if stored.endswith(heard) else "DIFFERS from the stored take")
EOF
)
  awk -v f="$format" -v s="$started" -v n="$seconds" -v p="$posted" -v e="$ended" -v b="$behind" \
    -v same="$same" 'BEGIN { printf "%s: behind at the start %s s (estimate), at the end %.2f s; ended %.2f s after the post; heard %s\n", f, b, e - (s + n), e - p, same }'
done
