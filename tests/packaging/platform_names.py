#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks that no installed header declares or uses a name of the platform stand-ins.

usage: platform_names.py LIST_FILE ROOT... [--allow HEADER...] [--extra HEADER...]

The stand-ins (Win32-shaped types, calls and messages, the wave-device calls, the codec
manager's ACM calls and records, mmio) are the library's own business: an application sees the
component, the data-set layer, formats and devices by name. Comments and string literals are
not read. A header given after --allow is not read (a header that must stay installed for a
reason of its own, named where the test is declared). Exit status 1 names each header and name.
"""
import os
import re
import sys

NAMES = re.compile(
    r'\b(?:DWORD|UINT|WORD|BOOL|HANDLE|HWND|MSG|WPARAM|LPARAM|CRITICAL_SECTION|MMRESULT|'
    r'HWAVEIN|HWAVEOUT|WAVEHDR|WAVEINCAPS|WAVEOUTCAPS|MMTIME|MMIOINFO|HMMIO|FOURCC|'
    r'wave(?:In|Out)[A-Z]\w*|mmio[A-Z]\w*|acm[A-Z]\w*|ACM[A-Z_]\w*|HACM\w*|WAVE_FORMAT_\w+|'
    r'MMSYSERR_\w+|WM_[A-Z]\w*)\b')
COMMENT = re.compile(r'//[^\n]*|/\*.*?\*/', re.S)
STRING = re.compile(r'"(?:\\.|[^"\\\n])*"')


def code_of(path):
    with open(path, encoding='utf-8') as f:
        text = f.read()
    text = STRING.sub('""', text)
    return COMMENT.sub('', text)


def main(argv):
    args = argv[1:]
    allow, extra = [], []
    for flag, into in (('--extra', extra), ('--allow', allow)):
        if flag in args:
            i = args.index(flag)
            j = next((k for k in range(i + 1, len(args)) if args[k].startswith('--')), len(args))
            into.extend(args[i + 1:j])
            del args[i:j]
    with open(args[0], encoding='utf-8') as f:
        listed = [l.split('#')[0].strip() for l in f]
    headers = [h for h in listed if h] + extra
    roots = args[1:]
    bad = 0
    for h in headers:
        if h in allow:
            continue
        path = next((os.path.join(r, h) for r in roots if os.path.exists(os.path.join(r, h))),
                    None)
        if path is None:
            print(f'{h}: not found', file=sys.stderr)
            bad = 1
            continue
        found = sorted(set(NAMES.findall(code_of(path))))
        if found:
            print(f'{h} is installed but uses {", ".join(found)}', file=sys.stderr)
            bad = 1
    return bad


if __name__ == '__main__':
    sys.exit(main(sys.argv))
