#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Tables of many recordings: fonora side by side with sqlite3 and psql.

Builds the demo's table (Name, Info, Voice) with 1k, 10k, 100k and 1M short recordings (a
50 ms, 8000 Hz 8-bit mono PCM WAVE file each) in an SQLite file and, when a PostgreSQL server
is reachable (FONORA_TEST_PG, as scripts/with-postgres sets it), in a PostgreSQL database, then
times, each against the plain query that reads the same facts, the tools taking turns run after
run so that a busy moment of the machine hits both:

  open     opening the table through the data set and showing its first record, against a
           query of the first record
  info     `fonora db info KEY` of the middle record, against a query of its facts
  play     `fonora db play KEY` on the virtual device at full speed, against a query of its bytes
  list     `fonora db list` (stdout thrown away), against
           select rowid, Name, Info, length(Voice), substr(Voice,1,64) from db
  last     opening the table, then First and Last through the data set, against the query of
           the first and the last record

open and last run bench_db_navigation (built with the project); the others the command-line
tool. Peak memory comes from /usr/bin/time -v, wall time from the clock around it; the table gives the medians and the
ratio fonora/peer (below 1: fonora is faster).

  scripts/with-postgres bench/compare_tables.py [--build build/release] [--runs 5]
                                                [--sizes 1000,10000,100000,1000000]
                                                [--only sqlite|postgresql] [--dir DIR]

Tables are built once in DIR (default: a folder in the temporary directory, kept for the next
run: the million-row file takes about a minute to make) and in the PostgreSQL database under the
names db_<rows>.
"""
import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time


def wave_bytes():
    """A 50 ms WAVE file: 8000 Hz, 8-bit, mono PCM, a ramp."""
    data = bytes((i * 7) & 0xFF for i in range(400))
    fmt = struct.pack("<HHIIHH", 1, 1, 8000, 8000, 1, 8)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + \
        struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def run(cmd, **kw):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)
    if r.returncode != 0:
        sys.exit("failed: %s\n%s%s" % (" ".join(cmd), r.stdout[-2000:], r.stderr[-2000:]))
    return r.stdout


def timed(cmd, env=None):
    """Runs cmd under /usr/bin/time -v; (wall seconds, peak RSS in KiB). The wall time is taken
    here: time's own is in hundredths of a second, too coarse for a query of one record."""
    start = time.perf_counter()
    r = subprocess.run(["/usr/bin/time", "-v"] + cmd, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True, env=env)
    wall = time.perf_counter() - start
    if r.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(cmd), r.stderr[-2000:]))
    rss = None
    for line in r.stderr.splitlines():
        line = line.strip()
        if line.startswith("Maximum resident set size"):
            rss = int(line.rsplit(" ", 1)[1])
    return wall, rss


def build_sqlite(fonora, path, rows):
    if os.path.exists(path):
        return
    tmp = path + ".part"
    for f in (tmp, tmp + "-wal", tmp + "-shm"):
        if os.path.exists(f):
            os.remove(f)
    run([fonora, "-q", "db", "create", tmp])
    hexwave = wave_bytes().hex()
    run(["sqlite3", tmp,
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %d) "
         "INSERT INTO db (Name, Info, Voice) SELECT 'Take ' || i, 'short', X'%s' FROM n;"
         "PRAGMA wal_checkpoint(TRUNCATE);" % (rows, hexwave)])
    os.rename(tmp, path)


def psql(conn, sql):
    return run(["psql", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", conn, "-c", sql])


def build_postgres(fonora, conn, table, rows):
    have = psql(conn, "SELECT count(*) FROM pg_class WHERE relname = '%s'" % table).strip()
    if have == "1":
        return
    run([fonora, "-q", "db", "create", conn, "--table", table + "_part"])
    psql(conn, "INSERT INTO %s_part (\"Name\", \"Info\", \"Voice\") SELECT 'Take ' || i, "
         "'short', lo_from_bytea(0, decode('%s', 'hex')) FROM generate_series(1, %d) i"
         % (table, wave_bytes().hex(), rows))
    psql(conn, "ALTER TABLE %s_part RENAME TO %s" % (table, table))
    psql(conn, "VACUUM ANALYZE %s" % table)


def compare(name, a, b, runs, env=None):
    """Runs a and b in turns; prints medians and the ratio a/b of wall time."""
    timed(a, env)  # warm-up: the file's pages in the cache, as for every later run
    timed(b, env)
    wa, wb, ra, rb = [], [], [], []
    for _ in range(runs):
        w, r = timed(a, env)
        wa.append(w), ra.append(r)
        w, r = timed(b, env)
        wb.append(w), rb.append(r)
    ratios = sorted(x / y for x, y in zip(wa, wb) if y > 0)
    print("%-34s %9.4f %9.4f %7.2f   %7d %7d" % (
        name, statistics.median(wa), statistics.median(wb),
        statistics.median(ratios) if ratios else float("nan"),
        statistics.median(ra), statistics.median(rb)), flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build/release")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--sizes", default="1000,10000,100000,1000000")
    ap.add_argument("--only", choices=["sqlite", "postgresql"])
    ap.add_argument("--dir", default=os.path.join(tempfile.gettempdir(), "fonora-tables"))
    args = ap.parse_args()
    fonora = os.path.join(args.build, "cli", "fonora")
    nav = os.path.join(args.build, "bench", "bench_db_navigation")
    for tool in (fonora, nav):
        if not os.access(tool, os.X_OK):
            sys.exit("%s is missing: build the project first" % tool)
    os.makedirs(args.dir, mode=0o700, exist_ok=True)
    sizes = [int(s) for s in args.sizes.split(",")]
    env = dict(os.environ, FONORA_AUDIO="virtual", FONORA_VIRTUAL_PACE="fast")
    engines = []
    if args.only in (None, "sqlite"):
        if not shutil.which("sqlite3"):
            sys.exit("sqlite3 is missing (package sqlite3)")
        engines.append("sqlite")
    pg = os.environ.get("FONORA_TEST_PG")
    if args.only in (None, "postgresql"):
        if pg:
            engines.append("postgresql")
        elif args.only:
            sys.exit("FONORA_TEST_PG is not set: run under scripts/with-postgres")
    print("%-34s %9s %9s %7s   %7s %7s" % ("", "fonora s", "peer s", "ratio", "KiB", "peer KiB"))
    for engine in engines:
        for rows in sizes:
            mid = rows // 2
            if engine == "sqlite":
                db = os.path.join(args.dir, "db_%d.sqlite" % rows)
                build_sqlite(fonora, db, rows)
                table, key = "db", "rowid"
                peer = ["sqlite3", db]
                voice = "Voice"
            else:
                table = "db_%d" % rows
                db = pg
                build_postgres(fonora, pg, table, rows)
                key = "fonora_key"
                peer = ["psql", "-X", "-At", pg, "-c"]
                voice = "lo_get(\"Voice\")"
            first = "SELECT %s, \"Name\", \"Info\", length(%s) FROM %s ORDER BY %s LIMIT 1" % (
                key, voice, table, key)
            last = first.replace("LIMIT 1", "DESC LIMIT 1")
            one = "SELECT %s, \"Name\", \"Info\", length(%s), substr(%s, 1, 64) FROM %s " \
                "WHERE %s = %d" % (key, voice, voice, table, key, mid)
            whole = "SELECT %s, \"Name\", \"Info\", length(%s) FROM %s WHERE %s = %d" % (
                key, voice.replace("lo_get(\"Voice\")", "\"Voice\""), table, key, mid)
            if engine == "postgresql":
                whole = "SELECT length(lo_get(\"Voice\")) FROM %s WHERE %s = %d" % (
                    table, key, mid)
            listing = "SELECT %s, \"Name\", \"Info\", length(%s), substr(%s, 1, 64) FROM %s" % (
                key, voice, voice, table)
            label = "%s %d" % (engine, rows)
            compare(label + " open", [nav, db, table, "open"], peer + [first], args.runs)
            compare(label + " First->Last", [nav, db, table, "last"],
                    peer + [first + ";" + last] if engine == "sqlite" else
                    peer + ["(" + first + ") UNION ALL (" + last + ")"], args.runs)
            compare(label + " db info", [fonora, "-q", "db", "info", db, str(mid), "--table",
                                         table], peer + [one], args.runs)
            compare(label + " db play", [fonora, "-q", "db", "play", db, str(mid), "--table",
                                         table], peer + [whole], args.runs, env)
            if rows <= 100000:
                compare(label + " db list", [fonora, "-q", "db", "list", db, "--table", table],
                        peer + [listing], args.runs)


if __name__ == "__main__":
    main()
