#!/usr/bin/env bash
# The REXX package: register, call VORNA_SLEEP, drop.
set -euo pipefail
build=$1
echo "== The REXX package (examples/package.rexx)"
regina examples/package.rexx "$build/libvrnuser.so"
echo
