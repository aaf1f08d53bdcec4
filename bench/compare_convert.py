#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""fonora convert side by side with ffmpeg and sox.

Ten minutes of 44100 Hz 16-bit stereo (a tone under pink noise) are converted to IMA ADPCM
22050 Hz mono, GSM 6.10, A-law 8000 Hz mono and MP3 44100 Hz stereo 128 kbit/s by each tool;
ten minutes of 48000 Hz 24-bit 6-channel extensible PCM to 44100 Hz 16-bit stereo, and of
48000 Hz 32-bit float stereo to 24-bit FLAC (sox writes a .flac file, ffmpeg and fonora FLAC
inside WAVE). The tools take turns run after run, so that a busy moment of the machine hits
all of them.
Wall time and peak memory come from /usr/bin/time -v. The table gives the median of the runs
and the ratios fonora/peer (below 1: fonora is faster or smaller).

A second input of one minute shows whether fonora's peak memory grows with the input.

  bench/compare_convert.py [--fonora build/release/cli/fonora] [--runs 3] [--minutes 10]
                           [--only classic|wide] [--threading]

--threading times only fonora without and with --threaded 1000, in turns, and prints the ratio
threaded/unthreaded of each target (above 1: the thread stage made it slower).
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

TARGETS = [
    # name, fonora --to, ffmpeg output options, sox output options, output suffix for sox,
    # input kind
    ("IMA ADPCM 22050 mono", "ima-adpcm:22050:1",
     ["-ar", "22050", "-ac", "1", "-c:a", "adpcm_ima_wav"],
     ["-r", "22050", "-c", "1", "-e", "ima-adpcm"], ".wav", "pcm16"),
    ("GSM 6.10", "gsm",
     ["-ar", "8000", "-ac", "1", "-c:a", "libgsm_ms"],
     ["-r", "8000", "-c", "1", "-e", "gsm-full-rate"], ".wav", "pcm16"),
    ("A-law 8000 mono", "alaw:8000:1",
     ["-ar", "8000", "-ac", "1", "-c:a", "pcm_alaw"],
     ["-r", "8000", "-c", "1", "-e", "a-law"], ".wav", "pcm16"),
    # sox writes no MP3 inside WAVE; its nearest equal is an MP3 file of the same stream.
    ("MP3 44100 stereo 128k", "mp3:44100:2:128",
     ["-c:a", "libmp3lame", "-b:a", "128k"],
     ["-C", "128"], ".mp3", "pcm16"),
    ("6ch 24-bit -> 44.1k 16 st", "pcm:44100:16:2",
     ["-ar", "44100", "-ac", "2", "-c:a", "pcm_s16le"],
     ["-r", "44100", "-c", "2", "-b", "16"], ".wav", "ext24x6"),
    # sox writes no FLAC inside WAVE; its nearest equal is a FLAC file of the same stream.
    ("float stereo -> FLAC 24", "flac:48000:24:2",
     ["-c:a", "flac", "-sample_fmt", "s32"],
     ["-b", "24"], ".flac", "f32"),
]
WIDE = ("ext24x6", "f32")


def timed(cmd):
    """Runs cmd under /usr/bin/time -v; (wall seconds, peak RSS in KiB)."""
    r = subprocess.run(["/usr/bin/time", "-v"] + cmd, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(cmd), r.stderr[-2000:]))
    wall = rss = None
    for line in r.stderr.splitlines():
        line = line.strip()
        if line.startswith("Elapsed (wall clock) time"):
            t = line.rsplit(" ", 1)[1].split(":")
            wall = sum(float(x) * 60 ** i for i, x in enumerate(reversed(t)))
        elif line.startswith("Maximum resident set size"):
            rss = int(line.rsplit(" ", 1)[1])
    return wall, rss


INPUTS = {
    # kind: (rate, channel layout, ffmpeg codec)
    "pcm16": (44100, "stereo", "pcm_s16le"),
    "ext24x6": (48000, "5.1", "pcm_s24le"),  # ffmpeg writes the extensible record
    "f32": (48000, "stereo", "pcm_f32le"),
}


def make_input(path, seconds, kind="pcm16"):
    rate, layout, codec = INPUTS[kind]
    subprocess.run(
        ["ffmpeg", "-loglevel", "error", "-y",
         "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=%d:duration=%d" % (rate, seconds),
         "-f", "lavfi", "-i", "anoisesrc=color=pink:amplitude=0.2:sample_rate=%d:duration=%d"
         % (rate, seconds),
         "-filter_complex", "amix=inputs=2,aformat=channel_layouts=%s" % layout,
         "-ar", str(rate), "-c:a", codec, "-rf64", "never", path], check=True)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--fonora", default=os.path.join(here, "..", "build", "release", "cli",
                                                     "fonora"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--minutes", type=int, default=10)
    ap.add_argument("--only", choices=["classic", "wide"])
    ap.add_argument("--threading", action="store_true",
                    help="only fonora, unthreaded against --threaded 1000")
    a = ap.parse_args()
    targets = [t for t in TARGETS
               if a.only is None or (t[5] in WIDE) == (a.only == "wide")]

    with tempfile.TemporaryDirectory(prefix="fonora-bench-") as d:
        srcs, shorts = {}, {}
        for kind in sorted({t[5] for t in targets}):
            srcs[kind] = os.path.join(d, "in-%s.wav" % kind)
            shorts[kind] = os.path.join(d, "in-%s-1min.wav" % kind)
            make_input(srcs[kind], a.minutes * 60, kind)
            make_input(shorts[kind], 60, kind)
        tools = {
            "fonora": lambda t, i, o: [a.fonora, "convert", i, o + ".wav", "--to", t[1]],
            "fonora --threaded": lambda t, i, o: [a.fonora, "convert", i, o + ".wav", "--to",
                                                  t[1], "--threaded", "1000"],
            "ffmpeg": lambda t, i, o: ["ffmpeg", "-loglevel", "error", "-y", "-i", i] + t[2]
            + ["-f", "wav", o + ".wav"],
            "sox": lambda t, i, o: ["sox", i] + t[3] + [o + t[4]],
        }
        if a.threading:
            tools = {k: v for k, v in tools.items() if k.startswith("fonora")}
        results = {}  # (target, tool) -> [(wall, rss)]
        for run in range(a.runs):
            for t in targets:
                for name, cmd in tools.items():
                    out = os.path.join(d, "out")
                    results.setdefault((t[0], name), []).append(timed(cmd(t, srcs[t[5]], out)))
                    for ext in (".wav", ".mp3", ".flac"):
                        if os.path.exists(out + ext):
                            os.remove(out + ext)
        if a.threading:
            print("%d min of each input, %d alternating runs, medians" % (a.minutes, a.runs))
            print("%-26s %12s %12s %16s" % ("target", "unthreaded s", "threaded s",
                                            "threaded/unthr."))
            for t in targets:
                u = statistics.median(x[0] for x in results[(t[0], "fonora")])
                th = statistics.median(x[0] for x in results[(t[0], "fonora --threaded")])
                ratios = [b[0] / x[0] for x, b in zip(results[(t[0], "fonora")],
                                                      results[(t[0], "fonora --threaded")])]
                print("%-26s %12.2f %12.2f %16.2f" % (t[0], u, th, statistics.median(ratios)))
            return
        growth = {}
        for t in targets:
            out = os.path.join(d, "out")
            growth[t[0]] = timed(tools["fonora"](t, shorts[t[5]], out))[1]
            os.remove(out + ".wav")

    print("%d min of each input (%s), %d alternating runs, medians" % (
        a.minutes, ", ".join(sorted({t[5] for t in targets})), a.runs))
    print("%-26s %-18s %9s %10s" % ("target", "tool", "wall s", "peak MiB"))
    med = {}
    for t in targets:
        for name in tools:
            rs = results[(t[0], name)]
            w = statistics.median(x[0] for x in rs)
            m = statistics.median(x[1] for x in rs) / 1024
            med[(t[0], name)] = (w, m)
            print("%-26s %-18s %9.2f %10.1f" % (t[0], name, w, m))
    print()
    print("%-26s %14s %14s %14s %14s %16s" % ("target", "time/ffmpeg", "time/sox",
                                             "thr time/ffm", "mem/ffmpeg", "mem 1min->%dmin"
                                             % a.minutes))
    for t in targets:
        f, ff, sx = med[(t[0], "fonora")], med[(t[0], "ffmpeg")], med[(t[0], "sox")]
        th = med[(t[0], "fonora --threaded")]
        print("%-26s %14.2f %14.2f %14.2f %14.2f %9.1f->%.1f" % (
            t[0], f[0] / ff[0], f[0] / sx[0], th[0] / ff[0], f[1] / ff[1], growth[t[0]] / 1024,
            f[1]))


if __name__ == "__main__":
    main()
