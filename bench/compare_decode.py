#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""fonora's decoders side by side with ffmpeg's, and convert --threaded against plain.

ffmpeg compresses ten minutes of 44100 Hz 16-bit stereo (a tone under pink noise) into WAVE
files of FLAC, MP3 128 kbit/s, IMA ADPCM, MS ADPCM, GSM 6.10 (8000 Hz mono), A-law and mu-law;
then each file is decoded to 16-bit PCM by `fonora convert FILE /dev/null --to pcm:...` and by
`ffmpeg -i FILE -f wav /dev/null`, the same file for both. The two commands take turns, run
after run (one warm-up each first), so that a busy moment of the machine hits both; every
figure is the median of the runs, and each ratio the median of the ratios of the pairs
(fonora/ffmpeg; below 1: fonora is faster). Times are whole processes: wall clock, and CPU
(user + system) of the process and its threads.

--threading times `fonora convert` of some of these files into another codec with and without
--threaded 1000 instead (threaded/plain; above 1: the thread stage made it slower).

  bench/compare_decode.py [--fonora build/release/cli/fonora] [--runs 7] [--minutes 10]
                          [--only flac,mp3,...] [--threading]

--fonora may hold several words (e.g. "env LD_LIBRARY_PATH=old/lib old/fonora"), to time
another build with the same files.
"""
import argparse
import os
import shlex
import statistics
import subprocess
import sys
import tempfile
import time

from compare_convert import make_input

CODECS = [
    # name, ffmpeg encoding options, fonora's PCM target for the decoded file
    ("flac", ["-c:a", "flac"], "pcm:44100:16:2"),
    ("mp3", ["-c:a", "libmp3lame", "-b:a", "128k"], "pcm:44100:16:2"),
    ("ima-adpcm", ["-c:a", "adpcm_ima_wav"], "pcm:44100:16:2"),
    ("ms-adpcm", ["-c:a", "adpcm_ms"], "pcm:44100:16:2"),
    ("gsm", ["-ar", "8000", "-ac", "1", "-c:a", "libgsm_ms"], "pcm:8000:16:1"),
    ("alaw", ["-c:a", "pcm_alaw"], "pcm:44100:16:2"),
    ("mulaw", ["-c:a", "pcm_mulaw"], "pcm:44100:16:2"),
]
THREADED = [
    # input codec, fonora --to
    ("gsm", "alaw:8000:1"),
    ("mp3", "ima-adpcm:44100:2"),
    ("flac", "mp3:44100:2:128"),
]


def run(cmd):
    """Runs cmd with its output thrown away; (wall s, cpu s). Exits on a failing command."""
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - t0
    err = p.stderr.read().decode(errors="replace")
    p.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s\n%s" % (" ".join(cmd), err[-2000:]))
    return wall, usage.ru_utime + usage.ru_stime


def pair(a, b, runs):
    """a and b in turn, runs times each after one warm-up; the medians of a's and b's wall
    and cpu, and the medians of the pairwise ratios a/b."""
    run(a)
    run(b)
    ra, rb = [], []
    for _ in range(runs):
        ra.append(run(a))
        rb.append(run(b))
    med = lambda xs, i: statistics.median(x[i] for x in xs)
    ratio = lambda i: statistics.median(x[i] / y[i] for x, y in zip(ra, rb))
    return med(ra, 0), med(rb, 0), ratio(0), med(ra, 1), med(rb, 1), ratio(1)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--fonora", default=os.path.join(here, "..", "build", "release", "cli",
                                                     "fonora"))
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--minutes", type=int, default=10)
    ap.add_argument("--only", help="comma-separated codec names")
    ap.add_argument("--threading", action="store_true",
                    help="fonora convert with --threaded 1000 against without")
    a = ap.parse_args()
    fonora = shlex.split(a.fonora)
    only = set(a.only.split(",")) if a.only else None
    codecs = [c for c in CODECS if only is None or c[0] in only]
    needed = {c[0] for c in codecs}
    if a.threading:
        needed = {t[0] for t in THREADED if only is None or t[0] in only}

    with tempfile.TemporaryDirectory(prefix="fonora-bench-decode-") as d:
        src = os.path.join(d, "source.wav")
        seconds = a.minutes * 60
        make_input(src, seconds)  # the same signal as compare_convert.py's
        files = {}
        for name, opts, _ in CODECS:
            if name in needed:
                files[name] = os.path.join(d, name + ".wav")
                subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", src] + opts
                               + [files[name]], check=True)
        os.remove(src)

        print("%d min of 44100 Hz stereo, %d alternating runs after a warm-up, medians"
              % (a.minutes, a.runs))
        if a.threading:
            print("%-28s %9s %9s %10s %9s %9s %10s" % ("convert", "plain s", "thread s",
                                                      "wall t/p", "plain cpu", "thr cpu",
                                                      "cpu t/p"))
            for name, to in THREADED:
                if name not in needed:
                    continue
                out = os.path.join(d, "out.wav")
                plain = fonora + ["-q", "convert", files[name], out, "-y", "--to", to]
                threaded = plain + ["--threaded", "1000"]
                tw, pw, rw, tc, pc, rc = pair(threaded, plain, a.runs)
                print("%-28s %9.3f %9.3f %10.3f %9.3f %9.3f %10.3f"
                      % ("%s -> %s" % (name, to), pw, tw, rw, pc, tc, rc))
            return
        print("%-10s %9s %9s %12s %9s %9s %12s" % ("decoder", "fonora s", "ffmpeg s",
                                                  "wall fon/ff", "fon cpu", "ff cpu",
                                                  "cpu fon/ff"))
        for name, _, pcm in codecs:
            ours = fonora + ["-q", "convert", files[name], "/dev/null", "--to", pcm]
            theirs = ["ffmpeg", "-loglevel", "error", "-y", "-i", files[name], "-f", "wav",
                      "/dev/null"]
            ow, fw, rw, oc, fc, rc = pair(ours, theirs, a.runs)
            print("%-10s %9.3f %9.3f %12.3f %9.3f %9.3f %12.3f" % (name, ow, fw, rw, oc, fc, rc))


if __name__ == "__main__":
    main()
