#!/usr/bin/env bash
# A native Wayland desktop: a private headless sway, foot running cat, and
# the same guidance script as on X, run by plain regina with only
# WAYLAND_DISPLAY (and sway's IPC socket) to find the desktop.
set -euo pipefail
build=$1
echo "== A Wayland desktop (regina examples/x11_guide.rexx on a headless sway)"

work=$(mktemp -d)
pids=()
cleanup() {
  # The terminal first: sway would otherwise see its client go with it.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Sway refuses to run as root: then the compositor and the terminal run as
# an unprivileged user (65534) in directories of theirs, and the script,
# still root, reaches the desktop by the socket's absolute path.
as=()
chmod 0711 "$work"
mkdir -m 0700 "$work/run" "$work/home"
mkdir -m 0755 "$work/files"
if [ "$(id -u)" -eq 0 ]; then
  as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  chown 65534:65534 "$work/run" "$work/home" "$work/files"
fi
printf 'output HEADLESS-1 mode 1024x768 position 0 0\nxwayland disable\n' >"$work/config"
chmod 0644 "$work/config"
desktop_env=(HOME="$work/home" XDG_RUNTIME_DIR="$work/run" PATH=/usr/local/bin:/usr/bin:/bin
  LC_ALL=C.UTF-8)

env -i "${desktop_env[@]}" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  "${as[@]}" sway -c "$work/config" >"$work/sway.log" 2>&1 &
pids+=($!)
socket="" ipc=""
for _ in $(seq 300); do
  for f in "$work"/run/wayland-* "$work"/run/sway-ipc.*; do
    case $f in
      *.lock | *'*'*) ;;
      */wayland-*) socket=$f ;;
      */sway-ipc.*) ipc=$f ;;
    esac
  done
  [ -n "$socket" ] && [ -n "$ipc" ] && [ -S "$ipc" ] && break
  sleep 0.05
done
if [ -z "$socket" ] || [ -z "$ipc" ]; then
  echo "sway did not start:" >&2
  tail -n 20 "$work/sway.log" >&2
  exit 1
fi

# The terminal is raw (no line editing, no echo) before anything is typed.
typed=$work/files/typed
env -i "${desktop_env[@]}" WAYLAND_DISPLAY="$(basename "$socket")" "${as[@]}" \
  foot -T vrn-demo-terminal \
  sh -c "stty -icanon -echo; : > '$work/files/ready'; exec cat >> '$typed'" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 300); do [ -e "$work/files/ready" ] && break; sleep 0.05; done

env -u DISPLAY -u VRN_WINDOW_SYSTEM WAYLAND_DISPLAY="$socket" SWAYSOCK="$ipc" LC_ALL=C.UTF-8 \
  regina examples/x11_guide.rexx "$build/libvrnuser.so" vrn-demo-terminal | grep -av '^built msg'
sleep 0.3
echo "-- what cat received in foot on $(basename "$socket"):"
cat "$typed"
echo
