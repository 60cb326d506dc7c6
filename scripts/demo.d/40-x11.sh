#!/usr/bin/env bash
# A real display: a private Xvfb, an xterm running cat, and a guidance
# script run by plain regina that selects the terminal, focuses it and types.
set -euo pipefail
build=$1
echo "== A real X display (regina examples/x11_guide.rexx)"
source "$(dirname "$0")/lib/private_display.sh"

: >"$work/typed"
LC_ALL=C.UTF-8 xterm -u8 -T vrn-demo-terminal \
  -e sh -c "stty -icanon -echo; exec cat >> '$work/typed'" >/dev/null 2>&1 &
pids+=($!)

LC_ALL=C.UTF-8 regina examples/x11_guide.rexx "$build/libvrnuser.so" vrn-demo-terminal \
  | grep -av '^built msg'
sleep 0.3
echo "-- what cat received on display $DISPLAY:"
cat "$work/typed"
echo
