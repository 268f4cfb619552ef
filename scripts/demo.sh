#!/usr/bin/env bash
# The main job on its built-in default: the camera simulator, as a "Y 8" on
# loopback, becomes the webcam "Corvane Lumeport". A GStreamer client (the
# "video application") watches it for ten seconds and one PNG per second is
# saved. The demo fails, saying why, unless the client received live frames
# of the camera (not only a status screen) and the application still runs.
#
#   scripts/demo.sh [--usb] [OUTPUT_DIR]        (default: ./demo-output)
#
# With --usb the same camera sits on an emulated USB bus (umockdev) and the
# application finds it as it finds a camera plugged in: through libusb.
#
# Installs what is missing, builds the programs it runs (showing the
# build's progress), and uses the user's PipeWire session when one answers
# and shows no "Corvane Lumeport" yet, else a private one. The extension is
# installed into a throw-away data folder and the application gets a
# runtime folder of its own, so the demo neither meets an installed copy
# nor leaves anything behind.
#
# LUMEPORT_DEMO_BUILD=DIR uses that build as it is (no install, no build);
# LUMEPORT_DEMO_APP=PROGRAM runs PROGRAM in place of the built application.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
usb="${LUMEPORT_DEMO_USB:-}"
if [ "${1:-}" = "--usb" ]; then usb=1; shift; fi
out="$(realpath -m "${1:-$root/demo-output}")"

if [ -z "${LUMEPORT_DEMO_INNER:-}" ]; then
  if [ -z "${LUMEPORT_DEMO_BUILD:-}" ]; then
    "$root/scripts/install-deps.sh"
    LUMEPORT_DEMO_BUILD="$("$root/scripts/build.sh" --target corvane-lumeport --target lumeport-camera-extension \
      --target corvane-lumeport-uninstaller --target lumeport-camera-sim --target lumeport-usb-camera-sim)"
  fi
  export LUMEPORT_DEMO_BUILD LUMEPORT_DEMO_INNER=1 LUMEPORT_DEMO_USB="$usb"
  if pw-cli info 0 >/dev/null 2>&1; then
    if pw-cli ls Node 2>/dev/null | grep -q 'corvane-lumeport-source'; then
      echo "demo: your PipeWire session already shows a \"Corvane Lumeport\" (an installed copy runs);" \
           "starting a private session"
    else
      echo "demo: using your PipeWire session"
      exec "$0" "$out"
    fi
  else
    echo "demo: no PipeWire session answers; starting a private one"
  fi
  exec "$root/tests/support/pipewire-session.sh" "$0" "$out"
fi

build="$LUMEPORT_DEMO_BUILD"
app="${LUMEPORT_DEMO_APP:-$build/stage/corvane-lumeport/bin/corvane-lumeport}"
sim="$build/bin/lumeport-camera-sim"
usb_sim="$build/bin/lumeport-usb-camera-sim"
work="$(mktemp -d "${TMPDIR:-/tmp}/lumeport-demo.XXXXXX")"
mkdir -p "$out" "$work/frames"
rm -f "$out"/frame-*.png
. "$root/tests/support/test_pattern.sh"
. "$root/tests/support/processes.sh"

# Keep the demo's installation, settings and instance apart from the user's
# own; PipeWire is still found in the session's runtime folder.
export PIPEWIRE_RUNTIME_DIR="${PIPEWIRE_RUNTIME_DIR:-${XDG_RUNTIME_DIR:-}}"
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
export LUMEPORT_EXTENSION_RUNNER=process
mkdir -m 700 "$XDG_RUNTIME_DIR"
extension_copies="$XDG_DATA_HOME/corvane-lumeport/systemextensions"


pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  # The extension runs detached; stop the copy this demo installed.
  for pid in $(processes_under "$extension_copies"); do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "demo: FAILED: $*" >&2
  for log in "$work"/app.err "$work"/gst.log; do
    [ -s "$log" ] && { echo "--- $(basename "$log"):" >&2; tail -n 20 "$log" >&2; }
  done
  exit 1
}

if [ -n "$usb" ]; then
  "$usb_sim" --model "Y 8" --log "$work/camera.log" >"$work/sim.out" 2>"$work/sim.err" &
  pids+=($!)
  for _ in $(seq 50); do grep -q '^UMOCKDEV_DIR=' "$work/sim.out" && break; sleep 0.1; done
  bed="$(sed -n 's/^UMOCKDEV_DIR=\(.*\)$/\1/p' "$work/sim.out")"
  [ -n "$bed" ] || { cat "$work/sim.err" >&2; fail "the emulated USB camera did not start"; }
  echo "demo: emulated USB camera (Y 8) at $(sed -n 2p "$work/sim.out") on the bus in $bed"
else
  "$sim" --model "Y 8" --port 0 --log "$work/camera.log" >"$work/sim.out" 2>"$work/sim.err" &
  pids+=($!)
  for _ in $(seq 50); do grep -q '^listening on' "$work/sim.out" && break; sleep 0.1; done
  camera="$(sed -n 's/^listening on \(.*\)$/\1/p' "$work/sim.out")"
  [ -n "$camera" ] || { cat "$work/sim.err" >&2; fail "the camera simulator did not start"; }
  echo "demo: camera simulator (Y 8) at ptpip://$camera"
fi

"$app" --activate-extension || fail "the camera extension could not be activated"
echo "demo: camera extension activated"

if [ -n "$usb" ]; then
  # The application sees the emulated bus through umockdev's preload library.
  LD_PRELOAD=libumockdev-preload.so.0 UMOCKDEV_DIR="$bed" "$app" 2>"$work/app.err" &
else
  "$app" --camera "ptpip://$camera" --no-usb 2>"$work/app.err" &
fi
app_pid=$!
pids+=($app_pid)
app_running() {
  kill -0 "$app_pid" 2>/dev/null && return 0
  local status=0
  wait "$app_pid" || status=$?
  fail "the application ended with status $status; it said: $(tail -n 3 "$work/app.err" | tr '\n' ' ')"
}
sleep 2
app_running

for _ in $(seq 100); do
  pw-cli ls Node 2>/dev/null | grep -q 'corvane-lumeport-source' && break
  sleep 0.1
done
pw-cli ls Node 2>/dev/null | grep -q 'corvane-lumeport-source' || fail "\"Corvane Lumeport\" did not appear on PipeWire"
echo "demo: \"Corvane Lumeport\" is on PipeWire; watching it for ten seconds"

# One picture a second, as PNG for the user and as raw RGB for the check.
timeout -s INT 12 gst-launch-1.0 -q -e \
  pipewiresrc target-object=corvane-lumeport-source do-timestamp=true \
  ! videoconvert ! videorate ! video/x-raw,framerate=1/1 ! tee name=picture \
  picture. ! queue ! pngenc ! multifilesink location="$out/frame-%02d.png" \
  picture. ! queue ! videoconvert ! video/x-raw,format=RGB,width=1024,height=768 \
  ! multifilesink location="$work/frames/frame-%02d.rgb" >"$work/gst.log" 2>&1 &
gst=$!
pids+=($gst)
sleep 8
app_running
echo "demo: what the application says it does (corvane-lumeport --status):"
"$app" --status | sed 's/^/    /' || true
sleep 2
kill -INT "$gst" 2>/dev/null || true
wait "$gst" 2>/dev/null || true
app_running

count=$(ls "$out"/frame-*.png 2>/dev/null | wc -l)
[ "$count" -gt 0 ] || fail "the video client received nothing"
live=0
for frame in "$work"/frames/frame-*.rgb; do
  [ -f "$frame" ] && shows_test_pattern "$frame" && live=$((live + 1))
done
[ "$live" -gt 0 ] || fail "the video client received $count frames but no live frame of the camera" \
  "(only status screens; see $out)"
echo "demo: $count frames saved in $out, $live of them live frames of the camera; the application still runs"
