#!/usr/bin/env bash
# The whole system at once: on a private Xvfb, vrn-monitor stands in for the
# guidance engine, the Notes sample application (examples/notes/) shows its
# window, and examples/notes_guide.rexx run by plain regina drives it: selects
# it by title, focuses 101, types a line, turns notebook 200, clicks Save 1001.
# The application reports each step; the monitor prints the reports, and
# vrn-store keeps them in a record store, which is dumped at the end.
set -euo pipefail
build=$1
echo "== End to end (examples/notes driven by examples/notes_guide.rexx, reporting to vrn-monitor)"
export VRN_NAMESPACE="demo-notes-$$"
source "$(dirname "$0")/lib/private_display.sh"

# Typing the line makes one report per character, then the turn and Save.
text='Buy milk'
"$build/tools/vrn-monitor/vrn-monitor" --count $((${#text} + 2)) \
  >"$work/monitor.out" 2>"$work/monitor.err" &
monitor=$!
pids+=("$monitor")
for _ in $(seq 100); do grep -q listening "$work/monitor.err" 2>/dev/null && break; sleep 0.05; done
cat "$work/monitor.err"

"$build/examples/notes/notes" >"$work/notes.out" 2>&1 &
pids+=($!)

LC_ALL=C.UTF-8 regina examples/notes_guide.rexx "$build/libvrnuser.so" "$text" \
  | grep -av '^built msg'

for _ in $(seq 100); do kill -0 "$monitor" 2>/dev/null || break; sleep 0.05; done
echo "-- vrn-monitor printed:"
sed 's/^/  /' "$work/monitor.out"

store="$build/tools/vrn-store/vrn-store"
n=0
while IFS= read -r line; do
  n=$((n + 1))
  "$store" put "$work/notes.db" "$(printf 'event%02d' "$n")" "$line"
done <"$work/monitor.out"
echo "\$ vrn-store dump notes.db   (the $n reports, stored by vrn-store put)"
"$store" dump "$work/notes.db" | sort | sed 's/^/  /'
echo
