#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# fonora db record, play, info and export on the PortAudio path, against the PulseAudio null sink
# that scripts/with-pulse-null-sink starts (device 0 is the system's default device on each side).
# Usage: db_pulse_test.sh FONORA
set -euo pipefail
fonora=$1
dir=$(mktemp -d "${TMPDIR:-/tmp}/fonora-dbpulse.XXXXXX")
trap 'rm -rf "$dir"' EXIT
cd "$dir"
export XDG_CACHE_HOME="$dir/cache" FONORA_AUDIO=portaudio

"$fonora" db create songs.db -q
key=$("$fonora" db add songs.db --name pulse -q)
"$fonora" db record songs.db "$key" --seconds 2 --input pcm:44100:16:2 --to ima-adpcm:44100:2 \
  --temp-file --device 0 -q
"$fonora" db info songs.db "$key" --json > info.json
grep -q '"format_tag": 17' info.json || { cat info.json; echo "not IMA ADPCM" >&2; exit 1; }
"$fonora" db export songs.db "$key" out.wav -q
seconds=$(ffprobe -v error -show_entries format=duration -of csv=p=0 out.wav)
awk -v s="$seconds" 'BEGIN { exit !(s >= 1.99 && s <= 2.1) }' ||
  { echo "exported file plays $seconds s" >&2; exit 1; }
"$fonora" db play songs.db "$key" -q
echo "db record/info/export/play on PortAudio: $seconds s"
