#!/usr/bin/env bash
# make install PREFIX=DIR, then a program built against the installed tree
# through find_package(vrnuser CONFIG) and through pkg-config, run with no
# engine: VRN_Notify answers -3.
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
libdir=$(dirname "$(find "$work/prefix" -name libvrnuser.so | head -1)")
PKG_CONFIG_PATH="$libdir/pkgconfig" cmake -S "$source/tests/install/consumer" -B "$work/consumer" \
  -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_BUILD_RPATH="$libdir" >/dev/null
cmake --build "$work/consumer" >/dev/null
# A sanitized library needs the sanitizer's runtime first in what runs it.
run() {
  if [ -n "${VRN_PRELOAD:-}" ]; then
    LD_PRELOAD="$VRN_PRELOAD" ASAN_OPTIONS=detect_leaks=0 "$@"
  else
    "$@"
  fi
}
for p in consumer_cmake consumer_pkgconfig; do
  out=$(run "$work/consumer/$p")
  [ "$out" = "notify -3" ] || { echo "$p said: $out" >&2; exit 1; }
done
# The tools come along, and find the library installed beside them.
run "$work/prefix/bin/vrn-store" get "$work/none.db" key >/dev/null 2>&1 && exit 1
[ -x "$work/prefix/bin/vrn-monitor" ]
# So do the manual pages of the package, the C API and the tools.
[ -f "$work/prefix/share/man/man3/vrn.h.3" ]
[ -f "$work/prefix/share/man/man7/vrnuser.7" ]
[ -f "$work/prefix/share/man/man1/vrn-monitor.1" ]
echo "installed tree works"
