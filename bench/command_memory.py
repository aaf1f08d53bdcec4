#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Peak memory of the fonora db commands on large stored values, and the time of a same-size
replacement against the sqlite3 shell.

For every engine (SQLite; PostgreSQL with large objects and with a bytea column, when a server
is there) and every size, the script makes a WAVE file of that size, then runs each command
under /usr/bin/time -v and compares its peak resident memory with that of `fonora --version`
(the process's start-up):

  db import   into an empty record, then again into the record (a same-size replacement)
  db export   the large value to a file
  db list     the table holding the large value
  db info     of the large record, and of a small record beside it
  db record   --temp-file, a recording of the same size from the virtual device (fast pacing)

A command passes when it grows at most LIMIT MB (default 40) over the start-up.

On SQLite the same-size replacement is also timed in turns against the sqlite3 shell's
`UPDATE ... SET col = readfile(...)` on the same database (so the same journal mode); the
ratio is the median of the turns.

  bench/command_memory.py [--sizes 200,950] [--fonora build/release/cli/fonora]
  scripts/with-postgres bench/command_memory.py      (adds the PostgreSQL cases)

Without a PostgreSQL server (FONORA_TEST_PG unset) its cases are skipped with a message. The
files are made in a private temporary directory (--dir names its parent) and removed at the
end; they need about three times the largest size in free disk space.
"""
import argparse
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def measure(cmd, env=None):
    """Runs cmd under /usr/bin/time -v; answers (peak RSS in MB, wall seconds, output)."""
    p = subprocess.run(["/usr/bin/time", "-v"] + cmd, capture_output=True, text=True, env=env)
    if p.returncode != 0:
        raise RuntimeError("%s failed (%d):\n%s%s" % (" ".join(cmd), p.returncode, p.stdout,
                                                      p.stderr))
    rss = re.search(r"Maximum resident set size \(kbytes\): (\d+)", p.stderr)
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): ([\d:.]+)", p.stderr)
    secs = 0.0
    for part in wall.group(1).split(":"):
        secs = secs * 60 + float(part)
    return int(rss.group(1)) / 1024.0, secs, p.stdout


def make_wave(path, size):
    """A PCM WAVE file (44,100 Hz, 16 bits, stereo) of size bytes; the sound is pseudo-random
    (1 MB repeated), which no server compresses."""
    data = size - 44
    block = os.urandom(1 << 20)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", size - 8) + b"WAVEfmt " +
                struct.pack("<IHHIIHH", 16, 1, 2, 44100, 176400, 4, 16) + b"data" +
                struct.pack("<I", data))
        left = data
        while left > 0:
            n = min(left, len(block))
            f.write(block[:n])
            left -= n


def psql(sql):
    subprocess.run(["psql", "-q", "-v", "ON_ERROR_STOP=1", os.environ["FONORA_TEST_PG"], "-c",
                    "SET client_min_messages = warning; " + sql], check=True,
                   capture_output=True)


class Bench:
    def __init__(self, args, work):
        self.fonora = os.path.abspath(args.fonora)
        self.limit = args.limit
        self.work = work
        self.rows = []
        self.failed = False
        env = dict(os.environ)
        env.update(XDG_CACHE_HOME=os.path.join(work, "cache"), FONORA_AUDIO="virtual",
                   FONORA_VIRTUAL_INPUT="tone:440", FONORA_VIRTUAL_PACE="fast")
        self.env = env
        self.start, _, _ = measure([self.fonora, "--version"], env)

    def fon(self, *args):
        return [self.fonora] + list(args)

    def run(self, engine, mb, what, cmd):
        rss, secs, out = measure(cmd, self.env)
        growth = rss - self.start
        verdict = "ok" if growth <= self.limit else "OVER"
        if growth > self.limit:
            self.failed = True
        self.rows.append((engine, mb, what, rss, growth, secs, verdict))
        print("%-12s %5d MB  %-26s peak %7.1f MB  +%7.1f MB  %7.2f s  %s" %
              (engine, mb, what, rss, growth, secs, verdict), flush=True)
        return out, secs

    def engine(self, engine, database, mb, wave, table="db", make_table=None):
        size = mb * 1000 * 1000
        t = ["--table", table, "-q"]
        if make_table:
            make_table()
        else:
            subprocess.run(self.fon("db", "create", database, *t), check=True, env=self.env)
        keys = [subprocess.run(self.fon("db", "add", database, "--table", table, "--name", n),
                               check=True, capture_output=True, text=True,
                               env=self.env).stdout.strip() for n in ("small", "big", "rec")]
        small, big, rec = keys
        self.run(engine, mb, "import (empty record)",
                 self.fon("db", "import", database, big, wave, *t))
        self.run(engine, mb, "import (same size)",
                 self.fon("db", "import", database, big, wave, *t))
        out = os.path.join(self.work, "out.wav")
        self.run(engine, mb, "export", self.fon("db", "export", database, big, out, "-y", *t))
        if os.path.getsize(out) != size:
            raise RuntimeError("export wrote %d bytes, not %d" % (os.path.getsize(out), size))
        os.unlink(out)
        self.run(engine, mb, "list", self.fon("db", "list", database, "--table", table))
        self.run(engine, mb, "info (large record)", self.fon("db", "info", database, big, *t))
        self.run(engine, mb, "info (small record)", self.fon("db", "info", database, small, *t))
        seconds = "%.3f" % ((size - 44) / 176400.0)
        self.run(engine, mb, "record --temp-file",
                 self.fon("db", "record", database, rec, "--temp-file", "--seconds", seconds,
                          "--input", "pcm:44100:16:2", "--to", "pcm:44100:16:2", *t))
        return big

    def replace_turns(self, database, key, mb, wave, turns):
        """Same-size replacement: fonora db import against the sqlite3 shell, in turns."""
        ours, shell, ratios = [], [], []
        sql = "UPDATE db SET Voice = readfile('%s') WHERE rowid = %s" % (wave.replace("'", "''"),
                                                                         key)
        for i in range(turns):
            def a():
                return measure(self.fon("db", "import", database, key, wave, "-q"), self.env)[1]

            def b():
                return measure(["sqlite3", database, sql], self.env)[1]

            if i % 2 == 0:
                x = a()
                y = b()
            else:
                y = b()
                x = a()
            ours.append(x)
            shell.append(y)
            ratios.append(x / y)
        print("sqlite       %5d MB  same-size replacement: fonora db import %.2f s, sqlite3 "
              "UPDATE ... readfile() %.2f s, ratio %.2f (median of %d turns; target <= 1.2)" %
              (mb, statistics.median(ours), statistics.median(shell), statistics.median(ratios),
               turns), flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--fonora", default=os.path.join(ROOT, "build/release/cli/fonora"))
    ap.add_argument("--sizes", default="200,950", help="value sizes in MB (default 200,950)")
    ap.add_argument("--limit", type=float, default=40.0, help="allowed growth in MB (40)")
    ap.add_argument("--turns", type=int, default=3, help="turns of the replacement timing")
    ap.add_argument("--engines", default="sqlite,pg-lo,pg-bytea")
    ap.add_argument("--dir", default=None, help="parent of the scratch directory")
    args = ap.parse_args()
    if not os.path.exists(args.fonora):
        sys.exit("command_memory: %s is not built (make build)" % args.fonora)
    engines = args.engines.split(",")
    pg = os.environ.get("FONORA_TEST_PG")
    if not pg and any(e.startswith("pg") for e in engines):
        print("PostgreSQL cases skipped: no server; run: scripts/with-postgres "
              "bench/command_memory.py")
        engines = [e for e in engines if not e.startswith("pg")]
    if pg and not shutil.which("psql"):
        sys.exit("command_memory: psql is needed for the bytea table")
    work = tempfile.mkdtemp(prefix="fonora-memory-", dir=args.dir)
    os.makedirs(os.path.join(work, "cache"), mode=0o700)
    try:
        b = Bench(args, work)
        print("load average %.2f %.2f %.2f; start-up (fonora --version) peak %.1f MB" %
              (os.getloadavg() + (b.start,)))
        for mb in [int(s) for s in args.sizes.split(",")]:
            wave = os.path.join(work, "take.wav")
            make_wave(wave, mb * 1000 * 1000)
            if "sqlite" in engines:
                database = os.path.join(work, "songs.db")
                key = b.engine("sqlite", database, mb, wave)
                b.replace_turns(database, key, mb, wave, args.turns)
                for f in os.listdir(work):
                    if f.startswith("songs.db"):
                        os.unlink(os.path.join(work, f))
            if "pg-lo" in engines:
                psql("DROP TABLE IF EXISTS db_lo; SELECT lo_unlink(oid) FROM "
                     "pg_largeobject_metadata")
                b.engine("pg-lo", pg, mb, wave, table="db_lo")
                psql("DROP TABLE db_lo; SELECT lo_unlink(oid) FROM pg_largeobject_metadata")
            if "pg-bytea" in engines:
                psql("DROP TABLE IF EXISTS db_bytea")
                b.engine("pg-bytea", pg, mb, wave, table="db_bytea", make_table=lambda: psql(
                    'CREATE TABLE db_bytea (id bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY '
                    'KEY, "Name" varchar(100), "Info" varchar(50), "Voice" bytea)'))
                psql("DROP TABLE db_bytea")
            os.unlink(wave)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if b.failed:
        print("some commands grew more than %.0f MB over the start-up" % args.limit)
        sys.exit(1)


if __name__ == "__main__":
    main()
