#!/usr/bin/env bash
# The Notes sample as a script author sees it: on a private Xvfb, vrn-inspect
# lists its controls and writes a picture of its window with each control
# outlined and labelled with the specification a script names it by
# (build/notes-inspect.png; docs/images/notes-inspect.png is one such).
set -euo pipefail
build=$1
echo "== A picture of the Notes sample (vrn-inspect --png)"
export VRN_NAMESPACE="demo-picture-$$"
source "$(dirname "$0")/lib/private_display.sh"

"$build/examples/notes/notes" >"$work/notes.out" 2>&1 &
pids+=($!)

# Once the window is there, a moment for it to be drawn.
"$build/tools/vrn-inspect/vrn-inspect" --wait 10000 Notes >/dev/null
sleep 0.5
picture="$build/notes-inspect.png"
echo "\$ vrn-inspect --png $picture Notes"
"$build/tools/vrn-inspect/vrn-inspect" --png "$picture" Notes | sed 's/^/  /'
echo "-- wrote $picture"
echo
