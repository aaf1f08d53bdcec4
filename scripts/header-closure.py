#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Public headers and what they include.

    header-closure.py LIST_FILE ROOT... [--extra HEADER...]   check: exit 1 when a public
                                  header (listed, or given after --extra) includes one that is not
    header-closure.py --closure ROOT... --extra HEADER...    print the include closure of HEADERs
                                  and its size (headers, lines), e.g. of a program's includes

Headers are named as they are included (e.g. component/Fonora.h) and looked up in the ROOT
directories in order (src/, the generated headers, the top of the tree for widgets/). Only
quoted includes count: they are the project's own; angle-bracket includes are the system's and
third parties'. LIST_FILE holds one header a line; '#' starts a comment.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def find(roots, header):
    for root in roots:
        path = os.path.join(root, header)
        if os.path.exists(path):
            return path
    raise FileNotFoundError(header)


def includes(roots, header):
    with open(find(roots, header), encoding="utf-8") as f:
        return INCLUDE.findall(f.read())


def closure(roots, headers):
    """Every header reachable from HEADERS, each with the header that first included it."""
    seen = {h: None for h in headers}
    todo = list(headers)
    while todo:
        h = todo.pop()
        for inc in includes(roots, h):
            if inc not in seen:
                seen[inc] = h
                todo.append(inc)
    return seen


def main(argv):
    args = argv[1:]
    extra = []
    if "--extra" in args:
        i = args.index("--extra")
        extra = args[i + 1:]
        args = args[:i]
    if args[0] == "--closure":
        roots = args[1:]
        total = 0
        for h in sorted(closure(roots, extra)):
            with open(find(roots, h), encoding="utf-8") as f:
                lines = len(f.read().splitlines())
            total += lines
            print(f"{lines:6} {h}")
        print(f"{len(closure(roots, extra))} headers, {total} lines")
        return 0
    with open(args[0], encoding="utf-8") as f:
        listed = [l.split("#")[0].strip() for l in f]
    listed = [l for l in listed if l] + extra
    roots = args[1:]
    bad = 0
    for h, by in sorted(closure(roots, listed).items()):
        if h not in listed:
            print(f"{by} is public but includes {h}, which is not", file=sys.stderr)
            bad = 1
    return bad


if __name__ == "__main__":
    sys.exit(main(sys.argv))
