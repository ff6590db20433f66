#!/bin/sh
# The client library as an application developer gets it: its install
# component staged under a temporary root (DESTDIR), found there with
# pkg-config (PKG_CONFIG_PATH and PKG_CONFIG_SYSROOT_DIR), the example
# program built against it as strict C11, and every public header compiled
# alone as C11 and as C++20 with -pedantic. Without sanitizers the example
# also runs from the staged copy.
#   staged_install.sh BUILD_DIR SOURCE_DIR CC CXX CMAKE SANITIZE
set -eu
build=$1
src=$2
cc=$3
cxx=$4
cmake=$5
sanitize=$6

stage=$(mktemp -d "${ZEL_TEST_TMP:-/tmp}/zelcsv-stage.XXXXXX")
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage "$cmake" --install "$build" --component zelcsv > "$stage/install.log"
prefix=$stage/opt/vantrel

PKG_CONFIG_PATH=$prefix/lib/pkgconfig
PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
PKG_CONFIG_SYSROOT_DIR=$stage
export PKG_CONFIG_PATH PKG_CONFIG_LIBDIR PKG_CONFIG_SYSROOT_DIR
cflags=$(pkg-config --cflags zelcsv)
libs=$(pkg-config --libs zelcsv)
case "$cflags" in *"$prefix/include"*) ;; *) echo "pkg-config gives $cflags"; exit 1 ;; esac

# A sanitizer build's library needs its runtime in the program too.
extra=""
case "$sanitize" in ON|on|1|TRUE|true) extra="-fsanitize=address,undefined" ;; esac

strict_c="-std=c11 -Wall -Wextra -pedantic -Werror"
strict_cxx="-std=c++20 -Wall -Wextra -pedantic -Werror"
# shellcheck disable=SC2086
"$cc" $strict_c $extra $cflags "$src/examples/csv_search.c" $libs -o "$stage/csv_search"

for header in "$prefix"/include/zelcsv/*.h; do
  name=$(basename "$header")
  printf '#include "zelcsv/%s"\n#include "zelcsv/%s"\n' "$name" "$name" > "$stage/one.c"
  cp "$stage/one.c" "$stage/one.cpp"
  # shellcheck disable=SC2086
  "$cc" $strict_c $cflags -fsyntax-only "$stage/one.c" || { echo "$name as C11"; exit 1; }
  # shellcheck disable=SC2086
  "$cxx" $strict_cxx $cflags -fsyntax-only "$stage/one.cpp" || { echo "$name as C++20"; exit 1; }
done

if [ -z "$extra" ]; then
  out=$(LD_LIBRARY_PATH=$prefix/lib "$stage/csv_search" --version)
  case "$out" in "client library "*) ;; *) echo "csv_search --version said: $out"; exit 1 ;; esac
fi
echo "built and ran against $prefix"
