#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages of this build (CPack), checks each one's contents and control data,
# extracts them all into a temporary root and builds and runs the console example against it.
# Installing them for real (dpkg -i) is left to CI, which may change the machine.
#   debian_packages.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "$*"; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log"; fail "cpack failed"; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)

deb() {  # the documentation package is the same on every architecture
  local a=$arch
  [ "$1" = fonora-doc ] && a=all
  echo "$tmp/pkg/$1_${version}_$a.deb"
}
# Listings are captured before they are searched: with pipefail, a `grep -q` that stops reading
# at its first match can fail the writer with SIGPIPE.
files_of() { dpkg-deb -c "$(deb "$1")" | awk '{print $6}'; }
has_file() {  # PACKAGE PATTERN: the package holds a file whose path matches PATTERN
  grep -Eq "$2" <<<"$(files_of "$1")" || fail "$1 lacks $2"
}
lacks_file() {
  ! grep -Eq "$2" <<<"$(files_of "$1")" || fail "$1 must not hold $2"
}
field() { dpkg-deb -f "$(deb "$1")" "$2"; }
depends_on() {  # PACKAGE REGEX: Depends names a package matching REGEX
  grep -Eq "^$2" <<<"$(field "$1" Depends | tr ',' '\n' | sed 's/^ *//')" ||
    fail "$1 does not depend on $2 (Depends: $(field "$1" Depends))"
}

packages=(libfonora0 libfonora-dev fonora-tools fonora-doc)
[ -e "$build/app/fonora-demo" ] && packages+=(fonora-demo)
ls "$build"/libfonora-widgets.so.* >/dev/null 2>&1 && packages+=(libfonora-widgets0 libfonora-widgets-dev)
for p in "${packages[@]}"; do
  [ -f "$(deb "$p")" ] || fail "no package $p (have: $(ls "$tmp/pkg"))"
  [ "$(field "$p" Package)" = "$p" ] && [ "$(field "$p" Version)" = "$version" ] ||
    fail "$p: wrong Package or Version field"
  dpkg-deb -c "$(deb "$p")" | awk '{print $6}' | grep -E '^\./usr/' >/dev/null || fail "$p is empty"
  ! dpkg-deb -c "$(deb "$p")" | awk '{print $6}' | grep -Ev '^\./(usr/.*)?$' ||
    fail "$p installs outside /usr"
done

# The library: the shared object with its SONAME, a shlibs file for the packages built on it,
# the system libraries it links as dependencies.
has_file libfonora0 "usr/lib/$multiarch/libfonora\.so\.0$"
has_file libfonora0 "usr/lib/$multiarch/libfonora\.so\.0\.4\.0$"
lacks_file libfonora0 '\.h$|libfonora\.so$'
dpkg-deb -I "$(deb libfonora0)" shlibs | grep -Eq "^libfonora 0 libfonora0" ||
  fail "libfonora0 has no shlibs entry"
for d in libavcodec libsqlite3 libpq libportaudio; do depends_on libfonora0 "$d"; done

# Development files: headers, linker name, CMake package, pkg-config file.
has_file libfonora-dev 'include/fonora/component/Fonora\.h$'
has_file libfonora-dev "usr/lib/$multiarch/libfonora\.so$"
has_file libfonora-dev 'cmake/Fonora/FonoraConfig\.cmake$'
has_file libfonora-dev 'cmake/Fonora/FonoraConfigVersion\.cmake$'
has_file libfonora-dev 'pkgconfig/fonora\.pc$'
lacks_file libfonora-dev 'include/fonora/acm/AcmDriverKit\.h$'
# A console program needs no Qt: the -dev package holds nothing of the widgets and needs no Qt.
lacks_file libfonora-dev 'include/fonora/widgets/|FonoraWidgetsTargets|fonora-widgets'
depends_on libfonora-dev "libfonora0 \(= $version\)"
! grep -Eq 'qt6|widgets' <<<"$(field libfonora-dev Depends)" ||
  fail "libfonora-dev depends on Qt or the widgets ($(field libfonora-dev Depends))"

# The reference with its main page, and the examples.
has_file fonora-doc 'usr/share/doc/fonora-doc/html/index\.html$'
has_file fonora-doc 'usr/share/doc/fonora-doc/examples/console/record_play\.cpp$'
has_file fonora-doc 'usr/share/doc/fonora-doc/examples/qt/recorder_window\.cpp$'
[ "$(field fonora-doc Architecture)" = all ] || fail "fonora-doc is not Architecture: all"

# The tool and its man pages, on the library of the same build.
has_file fonora-tools 'usr/bin/fonora$'
has_file fonora-tools 'man1/fonora\.1\.gz$'
has_file fonora-tools 'man1/fonora-db-record\.1\.gz$'
depends_on fonora-tools "libfonora0 \(= $version\)"

# The widgets apart from the library, so that libfonora0 needs no Qt.
if [ -f "$(deb libfonora-widgets0)" ]; then
  has_file libfonora-widgets0 "usr/lib/$multiarch/libfonora-widgets\.so\.0$"
  has_file libfonora-widgets-dev 'include/fonora/widgets/RecorderWidget\.h$'
  has_file libfonora-widgets-dev "usr/lib/$multiarch/libfonora-widgets\.so$"
  has_file libfonora-widgets-dev 'cmake/Fonora/FonoraWidgetsTargets\.cmake$'
  has_file libfonora-widgets-dev 'pkgconfig/fonora-widgets\.pc$'
  depends_on libfonora-widgets-dev "libfonora-widgets0 \(= $version\)"
  depends_on libfonora-widgets-dev "libfonora-dev \(= $version\)"
  depends_on libfonora-widgets0 "libfonora0 \(= $version\)"
  depends_on libfonora-widgets0 'libqt6widgets6'
  ! grep -q libqt6 <<<"$(field libfonora0 Depends)" || fail "libfonora0 depends on Qt"
fi

if [ -f "$(deb fonora-demo)" ]; then
  has_file fonora-demo 'usr/bin/fonora-demo$'
  has_file fonora-demo 'applications/fonora-demo\.desktop$'
  has_file fonora-demo 'icons/hicolor/.*/fonora-demo\.svg$'
  depends_on fonora-demo 'libqt6widgets6'
  # Linked to the shared libraries, so it needs neither FFmpeg nor the database clients itself.
  depends_on fonora-demo "libfonora-widgets0 \(= $version\)"
  ! grep -Eq 'libavcodec|libpq|libjack' <<<"$(field fonora-demo Depends)" ||
    fail "fonora-demo links the subsystems statically (Depends: $(field fonora-demo Depends))"
fi

# A console program on libfonora0 and libfonora-dev alone, unpacked into a root of their own,
# builds and runs; Qt is made unfindable, so a package that looked for it would fail here.
for p in libfonora0 libfonora-dev; do dpkg -x "$(deb "$p")" "$tmp/root"; done
cmake -S "$src/examples/console" -B "$tmp/console" -G Ninja -DCMAKE_PREFIX_PATH="$tmp/root/usr" \
  -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=TRUE -DCMAKE_BUILD_TYPE=Release >"$tmp/console.log" 2>&1 ||
  { cat "$tmp/console.log"; fail "the console example does not configure without Qt"; }
cmake --build "$tmp/console" >/dev/null
ran=$(FONORA_AUDIO=virtual FONORA_VIRTUAL_INPUT=tone:440 FONORA_VIRTUAL_OUTPUT=null \
  FONORA_VIRTUAL_PACE=fast "$tmp/console/record_play" "$tmp/takes.db") || ran=
grep -q '^played$' <<<"$ran" || fail "the example built from the packages did not run"
grep -q "$tmp/root/usr/lib.*libfonora.so.0" <<<"$(ldd "$tmp/console/record_play")" ||
  fail "the example did not load the packaged library"

# Asking for the widgets without their package says which package is missing.
if cmake -S "$src/examples/qt" -B "$tmp/qt-missing" -G Ninja -DCMAKE_PREFIX_PATH="$tmp/root/usr" \
  >"$tmp/qt-missing.log" 2>&1; then fail "the widgets were found without libfonora-widgets-dev"; fi
grep -q 'libfonora-widgets-dev' "$tmp/qt-missing.log" ||
  { cat "$tmp/qt-missing.log"; fail "no clear message for the missing widgets"; }
# With every package unpacked, the Qt example configures against the widgets component.
if [ -f "$(deb libfonora-widgets-dev)" ]; then
  for p in "${packages[@]}"; do dpkg -x "$(deb "$p")" "$tmp/root"; done
  cmake -S "$src/examples/qt" -B "$tmp/qt" -G Ninja -DCMAKE_PREFIX_PATH="$tmp/root/usr" \
    >"$tmp/qt.log" 2>&1 || { cat "$tmp/qt.log"; fail "the Qt example does not find the widgets"; }
fi
echo "packages: ${packages[*]}"
