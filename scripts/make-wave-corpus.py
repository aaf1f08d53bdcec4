#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the seed corpus of the WAVE reader's fuzz target: small valid files and broken ones."""
import os
import struct
import sys

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "fuzz", "corpus", "wave_reader")
os.makedirs(out, exist_ok=True)


def chunk(cid, body, size=None, pad=True):
    n = len(body) if size is None else size
    b = cid + struct.pack("<I", n) + body
    if pad and len(body) % 2:
        b += b"\0"
    return b


def riff(body, form=b"WAVE", size=None):
    return b"RIFF" + struct.pack("<I", len(body) + 4 if size is None else size) + form + body


def pcm(ch=1, rate=22050, bits=16):
    align = ch * (bits // 8)
    return struct.pack("<HHIIHH", 1, ch, rate, rate * align, align, bits)


def ext(tag, ch, rate, avg, align, bits, extra):
    return struct.pack("<HHIIHHH", tag, ch, rate, avg, align, bits, len(extra)) + extra


data = bytes(range(64))
files = {
    "pcm16_mono": riff(chunk(b"fmt ", pcm()) + chunk(b"data", data)),
    "pcm8_stereo_odd": riff(chunk(b"fmt ", pcm(2, 8000, 8)) + chunk(b"data", data[:7])),
    "list_before_data": riff(chunk(b"fmt ", pcm()) + chunk(b"LIST", b"INFOISFT" + struct.pack("<I", 4) + b"abc\0") + chunk(b"data", data)),
    "list_after_data": riff(chunk(b"fmt ", pcm(2)) + chunk(b"data", data) + chunk(b"LIST", b"INFO")),
    "fact": riff(chunk(b"fmt ", pcm()) + chunk(b"fact", struct.pack("<I", 7)) + chunk(b"data", data)),
    "adpcm_odd_fmt": riff(chunk(b"fmt ", ext(0x11, 1, 8000, 4055, 256, 4, b"\xf9")) + chunk(b"fact", struct.pack("<I", 505)) + chunk(b"data", data)),
    "zero_channels": riff(chunk(b"fmt ", pcm(0)) + chunk(b"data", data)),
    "junk_before_riff": chunk(b"junk", b"xyz") + riff(chunk(b"fmt ", pcm()) + chunk(b"data", data)),
    "data_before_fmt": riff(chunk(b"data", data) + chunk(b"fmt ", pcm())),
    "no_data": riff(chunk(b"fmt ", pcm())),
    "no_fmt": riff(chunk(b"data", data)),
    "riff_size_zero": riff(chunk(b"fmt ", pcm()) + chunk(b"data", data), size=0),
    "riff_size_huge": riff(chunk(b"fmt ", pcm()) + chunk(b"data", data), size=0xFFFFFFF0),
    "fmt_4gb": riff(chunk(b"fmt ", pcm(), size=0xFFFFFFFF) + chunk(b"data", data)),
    "fmt_short": riff(chunk(b"fmt ", pcm()[:10], size=16)),
    "data_past_end": riff(chunk(b"fmt ", pcm()) + chunk(b"data", data, size=100000)),
    "zero_sized_repeated": riff(chunk(b"zero", b"") * 4 + chunk(b"fmt ", pcm()) + chunk(b"fmt ", pcm(2)) + chunk(b"data", b"") + chunk(b"data", data)),
    "fact_after_data": riff(chunk(b"fmt ", ext(0x11, 1, 8000, 4055, 256, 4, b"\xf9\x01")) + chunk(b"data", data) + chunk(b"fact", struct.pack("<I", 9))),
    "fact_short": riff(chunk(b"fmt ", pcm()) + chunk(b"fact", b"\1\2") + chunk(b"data", data)),
    "truncated_header": riff(chunk(b"fmt ", pcm()) + chunk(b"data", data))[:30],
    "not_wave": riff(chunk(b"fmt ", pcm()), form=b"AVI "),
}
for name, b in files.items():
    with open(os.path.join(out, name + ".wav"), "wb") as f:
        f.write(b)
