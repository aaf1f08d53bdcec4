#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a temporary prefix and builds and runs the examples from there, the
# way an application developer does: with find_package(Fonora) and with pkg-config. Checks
# that only the public headers are installed. The examples run on the virtual sound devices.
#   install_examples.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
export FONORA_AUDIO=virtual FONORA_VIRTUAL_INPUT=tone:440 FONORA_VIRTUAL_OUTPUT=null \
  FONORA_VIRTUAL_PACE=fast

cmake --install "$build" --prefix "$prefix" >/dev/null

# Exactly the public headers, in their installed layout: the listed ones, and the widgets'
# headers where the widgets were built.
public() {
  sed -e 's/#.*//' -e 's/[[:space:]]//g' "$src/src/public-headers.txt" | grep -v '^$'
  if [ -d "$prefix/include/fonora/widgets" ]; then (cd "$src" && ls widgets/*.h); fi
}
diff <(public | sort) <(cd "$prefix/include/fonora" && find . -type f | sed 's|^\./||' | sort) ||
  { echo "installed headers differ from the public ones (< public, > installed)"; exit 1; }

run_console() {  # PROGRAM
  "$1" "$tmp/takes.db" >"$tmp/out" 2>&1 || { cat "$tmp/out"; exit 1; }
  grep -q '^stored 3.0 s as ' "$tmp/out" && grep -q '^played$' "$tmp/out" ||
    { echo "unexpected output of $1:"; cat "$tmp/out"; exit 1; }
}

# CMake: find_package(Fonora).
cmake -S "$src/examples/console" -B "$tmp/console" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$tmp/console" >/dev/null
run_console "$tmp/console/record_play"

# pkg-config: the flags alone build it.
pcdir=$(dirname "$(find "$prefix" -name fonora.pc)")
export PKG_CONFIG_PATH=$pcdir
libdir=$(pkg-config --variable=libdir fonora)
# shellcheck disable=SC2046
c++ -o "$tmp/record_play_pc" "$src/examples/console/record_play.cpp" \
  $(pkg-config --cflags --libs fonora) -Wl,-rpath,"$libdir"
run_console "$tmp/record_play_pc"

# The Qt example, where the widgets were installed: built against them and run offscreen
# through its self test (record, store, play, quit).
if [ -e "$prefix/include/fonora/widgets" ] && [ -d "$src/examples/qt" ]; then
  cmake -S "$src/examples/qt" -B "$tmp/qt" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$tmp/qt" >/dev/null
  QT_QPA_PLATFORM=offscreen timeout 120 "$tmp/qt/recorder_window" "$tmp/qt.db" --self-test \
    >"$tmp/qt.out" 2>&1 || { cat "$tmp/qt.out"; echo "the Qt example's self test failed"; exit 1; }
  grep -q '^self test: recorded, stored and played$' "$tmp/qt.out" ||
    { cat "$tmp/qt.out"; echo "the Qt example's self test failed"; exit 1; }
fi
echo "installed, found, linked and ran"
