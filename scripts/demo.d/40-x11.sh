#!/usr/bin/env bash
# A real display: a private Xvfb, an xterm running cat, and a guidance
# script run by plain regina that selects the terminal, focuses it and types.
set -euo pipefail
build=$1
echo "== A real X display (regina examples/x11_guide.rexx)"
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display number and writes it to the descriptor we give it.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 200); do grep -q . "$work/display" 2>/dev/null && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$work/display")"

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
