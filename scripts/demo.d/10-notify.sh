#!/usr/bin/env bash
# The notification channel: vrn-monitor stands in for the guidance engine and
# a C program (examples/notify_app.c) reports a few events to it.
set -euo pipefail
build=$1
echo "== The notification channel (examples/notify_app.c into vrn-monitor)"
export VRN_NAMESPACE="demo-notify-$$"
work=$(mktemp -d)
monitor=""
cleanup() {
  if [ -n "$monitor" ]; then kill "$monitor" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

cc -std=c11 -Wall -Iinclude examples/notify_app.c -o "$work/notify_app" \
  -L"$build" -lvrnuser -Wl,-rpath,"$build"

"$build/tools/vrn-monitor/vrn-monitor" --count 3 >"$work/monitor.out" 2>"$work/monitor.err" &
monitor=$!
# The segment exists once the monitor says it is listening.
for _ in $(seq 100); do
  grep -q listening "$work/monitor.err" 2>/dev/null && break
  sleep 0.05
done
cat "$work/monitor.err"

"$work/notify_app" open file
"$work/notify_app" save report.txt size=1234 "note=two words"
"$work/notify_app" close report.txt

for _ in $(seq 100); do
  kill -0 "$monitor" 2>/dev/null || break
  sleep 0.05
done
kill "$monitor" 2>/dev/null || true  # stops it cleanly if a record went missing
wait "$monitor" || true
monitor=""
echo "vrn-monitor printed:"
sed 's/^/  /' "$work/monitor.out"
echo
