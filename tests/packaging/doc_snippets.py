#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Compiles every C++ snippet of the docs against the installed layout of the headers.

usage: doc_snippets.py CXX INCLUDE_DIR LIBFONORA LIBWIDGETS QT_CFLAGS QT_LIBS DOC.md...

A snippet is a ```cpp block. One with a `main` is a whole program: it is compiled and linked
against libfonora (and the widgets and Qt when it includes a widgets header). One without is a
fragment: it is compiled as the body of a function that has every public header included, the
widgets' and Qt's too, `using namespace fonora`, and the names fragments use for what their text
says is already there (`argc`, `argv`, `parent`, `source`). Exit status 1 names each snippet that
fails, with the compiler's output.
"""
import os
import re
import shlex
import subprocess
import sys
import tempfile

FENCE = re.compile(r'^(\s*)```cpp\s*$')


def snippets(path):
    lines = open(path, encoding='utf-8').read().split('\n')
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        indent, start, body = len(m.group(1)), i + 1, []
        i += 1
        while i < len(lines) and lines[i].strip() != '```':
            body.append(lines[i][indent:] if lines[i][:indent].strip() == '' else lines[i])
            i += 1
        yield start, '\n'.join(body)
        i += 1


def public_headers(include_dir):
    out = []
    for root, _, files in os.walk(os.path.join(include_dir, 'fonora')):
        for f in sorted(files):
            if f.endswith('.h'):
                out.append(os.path.relpath(os.path.join(root, f), include_dir))
    return sorted(out)


def main():
    cxx, include_dir, libfonora, libwidgets, qt_cflags, qt_libs = sys.argv[1:7]
    docs = sys.argv[7:]
    headers = public_headers(include_dir)
    failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        for doc in docs:
            for line, code in snippets(doc):
                name = f'{os.path.basename(doc)}:{line}'
                whole = re.search(r'\bint\s+main\s*\(', code) is not None
                qt = not whole or 'widgets/' in code or 'QApplication' in code
                if whole:
                    text = code + '\n'
                else:
                    text = ''.join(f'#include <{h}>\n' for h in headers)
                    text += '#include <QApplication>\n#include <QWidget>\nusing namespace fonora;\n'
                    text += ('[[maybe_unused]] static void snippet([[maybe_unused]] int argc, '
                             '[[maybe_unused]] char** argv, [[maybe_unused]] QWidget* parent, '
                             '[[maybe_unused]] TDataSource& source) {\n' + code + '\n}\n')
                src = os.path.join(tmp, f'snippet{failed}_{line}.cpp')
                open(src, 'w').write(text)
                cmd = [cxx, '-std=c++20', '-fPIC', '-Wall', '-Wextra', '-Werror', '-I', include_dir]
                if qt:
                    cmd += shlex.split(qt_cflags)
                cmd += [src, '-o', os.path.join(tmp, 'a.out')] if whole else ['-c', src, '-o',
                                                                               src + '.o']
                if whole:
                    cmd += ([libwidgets] if qt else []) + [libfonora]
                    cmd += shlex.split(qt_libs) if qt else []
                    cmd += ['-Wl,-rpath,' + os.path.dirname(libfonora)]
                r = subprocess.run(cmd, capture_output=True, text=True)
                if r.returncode != 0:
                    failed += 1
                    print(f'{name}: the snippet does not compile:\n{r.stdout}{r.stderr}')
                else:
                    print(f'{name}: compiles' + (' and links' if whole else ''))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
