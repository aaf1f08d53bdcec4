# SPDX-License-Identifier: MIT
# What the tests of takes on the server share, sourced after `set -euo pipefail` with FONORA
# given: fonora, db (the private server of scripts/with-postgres) and a working folder of its
# own that goes at the exit; fail, sql, and await_take BYTES, which waits until a take in
# progress holds more than BYTES on the server.
fonora=$1
db=$FONORA_TEST_PG
dir=$(mktemp -d "${TMPDIR:-/tmp}/fonora-servertakes.XXXXXX")
trap 'rm -rf "$dir"' EXIT
cd "$dir"
fail() { echo "FAIL: $*" >&2; exit 1; }
sql() { psql -X -Atqc "$1"; }
await_take() {
  for _ in $(seq 100); do
    [ "$(sql "SELECT coalesce(max(bytes), 0) > $1 FROM fonora_takes" 2>/dev/null)" = t ] && return
    sleep 0.1
  done
  fail "no take in progress reached $1 bytes"
}
