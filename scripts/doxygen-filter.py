#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Doxygen input filter: reads a header, prints it with its plain comments made documentation.

The headers are commented in plain `//` prose. This turns
  - the opening paragraph (the comment lines before the first code line) into the file's
    documentation (`/// \\file`),
  - a comment block directly above a declaration into that declaration's documentation,
  - a comment after code on the same line into the member's documentation (`///<`),
and escapes the characters Doxygen would read as commands or HTML. Comment blocks followed by
a blank line (section remarks) stay plain comments.
"""
import re
import sys

SPECIAL = re.compile(r'([\\@<>&$#%])')
FULL = re.compile(r'^(\s*)//(?!/)\s?(.*)$')
TRAILING = re.compile(r'^([^"/]*?\S.*?)(\s+)//(?!/)\s?(.*)$')


def escape(text):
    return SPECIAL.sub(r'\\\1', text)


def main(path):
    with open(path, encoding='utf-8') as f:
        lines = f.read().split('\n')
    out = list(lines)
    i = 0
    seen_code = False
    # The licence line is no part of the file's documentation: it stays a plain comment.
    while i < len(lines) and 'SPDX-License-Identifier' in lines[i]:
        i += 1
    while i < len(lines):
        m = FULL.match(lines[i])
        if not m:
            if lines[i].strip():
                t = TRAILING.match(lines[i])
                if seen_code and t and '"' not in t.group(1) and not t.group(1).lstrip().startswith(('#', '}', 'namespace')):
                    out[i] = f'{t.group(1)}{t.group(2)}///< {escape(t.group(3))}'
                seen_code = True
            i += 1
            continue
        j = i
        while j < len(lines) and FULL.match(lines[j]):
            j += 1
        following = lines[j] if j < len(lines) else ''
        if not seen_code:
            # The opening paragraph: the file's own documentation.
            block = [FULL.match(lines[k]) for k in range(i, j)]
            out[i] = f'/// \\file\n{block[0].group(1)}/// {escape(block[0].group(2))}'
            for k in range(i + 1, j):
                out[k] = f'{block[k - i].group(1)}/// {escape(block[k - i].group(2))}'
        elif following.strip() and not following.lstrip().startswith(('}', '#', 'namespace')):
            for k in range(i, j):
                b = FULL.match(lines[k])
                out[k] = f'{b.group(1)}/// {escape(b.group(2))}'
        i = j
    sys.stdout.write('\n'.join(out))


if __name__ == '__main__':
    main(sys.argv[1])
