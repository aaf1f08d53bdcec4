#!/usr/bin/env python3
"""Public headers and what they include.

    header-closure.py SRC_DIR LIST_FILE [--generated DIR]   check: exit 1 when a public header
                                                           includes a header not on the list
    header-closure.py SRC_DIR --closure HEADER...           print the include closure of HEADERs

Headers are named relative to SRC_DIR (e.g. component/Fonora.h). Only quoted includes count:
they are the project's own; angle-bracket includes are the system's and third parties'. A
header that exists only in a generated directory (such as platform/Version.h) is looked up
there. LIST_FILE holds one header a line; '#' starts a comment.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def includes(roots, header):
    for root in roots:
        path = os.path.join(root, header)
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                return INCLUDE.findall(f.read())
    raise FileNotFoundError(header)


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
    roots = [argv[1]]
    if "--generated" in argv:
        i = argv.index("--generated")
        roots.append(argv[i + 1])
        del argv[i:i + 2]
    if argv[2] == "--closure":
        for h in sorted(closure(roots, argv[3:])):
            print(h)
        return 0
    with open(argv[2], encoding="utf-8") as f:
        listed = [l.split("#")[0].strip() for l in f]
    listed = [l for l in listed if l]
    bad = 0
    for h, by in sorted(closure(roots, listed).items()):
        if h not in listed:
            print(f"{by} is public but includes {h}, which is not", file=sys.stderr)
            bad = 1
    return bad


if __name__ == "__main__":
    sys.exit(main(sys.argv))
