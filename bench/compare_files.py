#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""db export and db import of one large value against the database's own shell, timed in
turns (ours, the peer's, ours, ...) so that a drifting machine moves both alike; each figure is
the median of the turns' wall-clock ratios.

  export  `fonora db export DB 1 OUT`  against  sqlite3 DB "SELECT writefile('OUT', Voice) ..."
          and, on PostgreSQL, psql's `\\lo_export OID OUT` (each writes a new file)
  import  `fonora db import DB 1 IN`   against  sqlite3 DB "UPDATE db SET Voice = readfile('IN')"
          (each turn stores a value other than the one stored, so that both really write)

Targets: export <= 1.1 x sqlite3 and <= 1.0 x psql; import <= 1.0 x sqlite3.

  bench/compare_files.py [--size MB] [--turns N] [--fonora build/release/cli/fonora]
  scripts/with-postgres bench/compare_files.py      (adds the PostgreSQL export)

The files are made in a private temporary directory (--dir names its parent) and removed at the
end; they need about four times --size in free disk space.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run(cmd, env):
    start = time.perf_counter()
    p = subprocess.run(cmd, capture_output=True, text=True, env=env)
    if p.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(cmd), p.returncode, p.stderr))
    return time.perf_counter() - start


def turns(name, ours, peer, n, before=None):
    """Runs ours and peer in turns n times; prints and answers the median ratio."""
    ratios, a, b = [], [], []
    for i in range(n + 1):  # the first pair warms the caches and is not counted
        if before:
            before()
        ta = ours(i)
        if before:
            before()
        tb = peer(i)
        if i > 0:
            a.append(ta)
            b.append(tb)
            ratios.append(ta / tb)
    r = statistics.median(ratios)
    print("%-28s ours %.2f s, peer %.2f s, ratio %.2f (median of %d turns)" %
          (name, statistics.median(a), statistics.median(b), r, n))
    return r


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--size", type=int, default=400, help="value size in MB (default 400)")
    ap.add_argument("--turns", type=int, default=5)
    ap.add_argument("--fonora", default=os.path.join(ROOT, "build/release/cli/fonora"))
    ap.add_argument("--dir", default=None)
    o = ap.parse_args()
    work = tempfile.mkdtemp(prefix="fonora-files-", dir=o.dir)
    env = dict(os.environ, XDG_CACHE_HOME=work, XDG_DATA_HOME=work)
    f = o.fonora
    try:
        inputs = [os.path.join(work, "in%d.wav" % i) for i in range(2)]
        for p in inputs:
            with open(p, "wb") as out:
                block = os.urandom(1 << 20)
                for _ in range(o.size):
                    out.write(block)
        db = os.path.join(work, "b.db")
        for cmd in (["db", "create", db], ["db", "add", db, "--name", "a"],
                    ["db", "import", db, "1", inputs[0]]):
            run([f] + cmd + ["-q"], env)
        out_a, out_b = os.path.join(work, "a.wav"), os.path.join(work, "b.wav")

        def clear():
            for p in (out_a, out_b):
                if os.path.exists(p):
                    os.unlink(p)

        turns("export vs sqlite3 writefile",
              lambda i: run([f, "db", "export", db, "1", out_a, "-q"], env),
              lambda i: run(["sqlite3", db, "SELECT writefile('%s', Voice) FROM db WHERE rowid = 1"
                             % out_b], env), o.turns, clear)
        clear()
        # Ours stores in0/in1 in turn, the peer the other one: every turn changes the value.
        turns("import vs sqlite3 readfile",
              lambda i: run([f, "db", "import", db, "1", inputs[i % 2], "-q"], env),
              lambda i: run(["sqlite3", db, "UPDATE db SET Voice = readfile('%s') WHERE rowid = 1"
                             % inputs[(i + 1) % 2]], env), o.turns)

        server = os.environ.get("FONORA_TEST_PG")
        if not server:
            print("PostgreSQL: skipped (run under scripts/with-postgres)")
            return 0
        url = "postgresql:///%s?host=%s&port=%s&user=%s" % (
            os.environ["PGDATABASE"], os.environ["PGHOST"], os.environ["PGPORT"],
            os.environ["PGUSER"])
        table = "files_%d" % os.getpid()
        for cmd in (["db", "create", url, "--table", table],
                    ["db", "add", url, "--table", table, "--name", "a"],
                    ["db", "import", url, "1", inputs[0], "--table", table]):
            run([f] + cmd + ["-q"], env)
        oid = subprocess.run(["psql", url, "-Atc", 'SELECT "Voice" FROM "%s"' % table],
                             capture_output=True, text=True, check=True).stdout.strip()
        turns("export vs psql \\lo_export",
              lambda i: run([f, "db", "export", url, "1", out_a, "--table", table, "-q"], env),
              lambda i: run(["psql", url, "-qc", "\\lo_export %s '%s'" % (oid, out_b)], env),
              o.turns, clear)
        subprocess.run(["psql", url, "-qc", 'DROP TABLE "%s"' % table], capture_output=True)
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
