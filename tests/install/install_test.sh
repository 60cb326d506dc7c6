#!/usr/bin/env bash
# make install PREFIX=DIR as a newcomer runs it, into a directory the loader
# does not search: the install says in one line how to make the library
# found; the installed tools find it by their runpath; C and C++ programs
# built through find_package(vrnuser CONFIG), through pkg_check_modules and
# through a plain `pkg-config --cflags --libs vrnuser` command line run with
# what that line says; and plain regina loads the package by the checked
# idiom. No engine runs: VRN_Notify answers -3.
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }
said=$(cmake --install "$build" --prefix "$work/prefix" 2>&1 >/dev/null) || fail "install failed: $said"
libdir=$(dirname "$(find "$work/prefix" -name libvrnuser.so | head -1)")
hint=$(grep '^vrnuser: ' <<<"$said" || true)
[ "$(wc -l <<<"$hint")" -eq 1 ] && [ -n "$hint" ] || fail "not one line of how to find the library: $said"
grep -qF "LD_LIBRARY_PATH=$libdir" <<<"$hint" || fail "the line does not name $libdir: $hint"
# A sanitized library needs the sanitizer's runtime first in what runs it.
run() {
  if [ -n "${VRN_PRELOAD:-}" ]; then
    LD_PRELOAD="$VRN_PRELOAD" ASAN_OPTIONS=detect_leaks=0 "$@"
  else
    "$@"
  fi
}
found() { LD_LIBRARY_PATH="$libdir" run "$@"; }

# The tools come along, and find the library installed beside them.
for t in vrn-dryrun vrn-inspect vrn-monitor vrn-pipe vrn-profile vrn-store; do
  [ "$(env -u LD_LIBRARY_PATH "$work/prefix/bin/$t" --version 2>&1)" = "$t (vrnuser) 1.0.0" ] ||
    fail "$t does not run from the installed tree"
  readelf -d "$work/prefix/bin/$t" | grep -q 'RUNPATH.*\$ORIGIN/' || fail "$t has no \$ORIGIN runpath"
  # Its completion, where bash-completion looks for it by the tool's name.
  bash --norc --noprofile -c "source '$work/prefix/share/bash-completion/completions/$t' &&
                              complete -p $t" >/dev/null || fail "no bash completion for $t"
done

# So do the manual pages of the package, the C API and the tools.
for page in man3/vrn.h.3 man7/vrnuser.7 man1/vrn-monitor.1; do
  [ -f "$work/prefix/share/man/$page" ] || fail "$page is not installed"
done

# So does the sample application, from where its examples are installed.
notes=$(find "$work/prefix" -path '*/vrnuser/examples/notes' -type f)
[ -n "$notes" ] || fail "the notes example is not installed"
env -u LD_LIBRARY_PATH "$notes" --help | grep -q '^usage: notes' || fail "notes does not run"

PKG_CONFIG_PATH="$libdir/pkgconfig" cmake -S "$source/tests/install/consumer" -B "$work/consumer" \
  -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
cflags=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags vrnuser)
libs=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --libs vrnuser)
# shellcheck disable=SC2086
cc $cflags "$source/tests/install/consumer/consumer.c" $libs -o "$work/plain_c"
# shellcheck disable=SC2086
c++ $cflags "$source/tests/install/consumer/consumer.cpp" $libs -o "$work/plain_cxx"
for p in consumer/consumer_cmake consumer/consumer_pkgconfig plain_c; do
  out=$(found "$work/$p")
  [ "$out" = "notify -3" ] || fail "$p said: $out"
done
for p in consumer/consumer_cxx_cmake consumer/consumer_cxx_pkgconfig plain_cxx; do
  out=$(found "$work/$p" "$work/$(basename $p).db")
  [ "$out" = $'store Dbt("room 12", 8)\nnotify -3' ] || fail "$p said: $out"
done

# Plain regina, the package loaded by name with RxFuncAdd's answer checked,
# and unknown routines as errors rather than shell commands.
cat >"$work/load.rexx" <<'REXX'
options NOEXT_COMMANDS_AS_FUNCS
if RxFuncAdd('VORNA_LOAD_FUNCS', 'vrnuser', 'VORNA_LOAD_FUNCS') <> 0 then do
  say 'cannot load vrnuser'
  exit 1
end
call VORNA_LOAD_FUNCS
say 'sleep' VORNA_SLEEP(0)
REXX
out=$(found regina "$work/load.rexx") || fail "regina: $out"
[ "$out" = "sleep 0" ] || fail "regina said: $out"
echo "installed tree works"
