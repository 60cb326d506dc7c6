#!/usr/bin/env bash
# The record store from the command line: put, get, dump and copy.
set -euo pipefail
build=$1
tool="$build/tools/vrn-store/vrn-store"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
echo "== The record store (vrn-store)"
"$tool" put "$dir/people.db" anna "room 12"
"$tool" put "$dir/people.db" berta "room 7"
echo "\$ vrn-store get people.db anna"
"$tool" get "$dir/people.db" anna
"$tool" put "$dir/archive.db" carl "left in May"
"$tool" copy "$dir/people.db" "$dir/archive.db"
echo "\$ vrn-store dump archive.db   (after copying people.db into it)"
"$tool" dump "$dir/archive.db" | sort
echo "\$ vrn-store get people.db nobody"
status=0
out=$("$tool" get "$dir/people.db" nobody 2>&1) || status=$?
echo "${out//$dir\//}"
echo "(exit status $status: not found)"
echo
