#!/usr/bin/env bash
# `make`, `make build` and `make install` run scripts/bootstrap for the
# library's part; `make test`, `demo`, `bench` and `fuzz` for all of it; and
# the tree configures on a machine that has the library's part only (no
# GoogleTest: the build then has no tests, and says so).
set -euo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }
for goal in "" build install test demo bench fuzz; do
  want=library
  case "$goal" in test | demo | bench | fuzz) want=all ;; esac
  # shellcheck disable=SC2086
  said=$(make -n -C "$source" $goal BUILD="$work/build" | grep 'scripts/bootstrap' || true)
  [ "$said" = "scripts/bootstrap $want" ] || fail "make ${goal:-(alone)} runs: ${said:-no bootstrap}"
done
# Every package of the library's part is in the whole.
library=$("$source/scripts/bootstrap" --list library)
all=$("$source/scripts/bootstrap" --list all)
missing=$(comm -23 <(sort <<<"$library") <(sort <<<"$all"))
[ -z "$missing" ] || fail "in the library's part but not in all: $missing"
said=$(cmake -S "$source" -B "$work/build" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON 2>&1) ||
  fail "no configure without GoogleTest: $said"
grep -q 'GoogleTest not found: this build has no tests' <<<"$said" || fail "not said: $said"
echo "make asks only for the library's part"
