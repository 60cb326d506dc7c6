#!/usr/bin/env bash
# A dry run: the guidance script against a described desktop, no display.
set -euo pipefail
build=$1
echo "== A dry run (vrn-dryrun examples/desktop.json examples/guide.rexx)"
"$build/tools/vrn-dryrun/vrn-dryrun" examples/desktop.json examples/guide.rexx
echo
