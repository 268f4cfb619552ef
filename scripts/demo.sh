#!/usr/bin/env bash
# The main job on its built-in default: the camera simulator, as a "Y 8" on
# loopback, becomes the webcam "Corvane Lumeport". A GStreamer client (the
# "video application") watches it for ten seconds and one PNG per second is
# saved.
#
#   scripts/demo.sh [--usb] [OUTPUT_DIR]        (default: ./demo-output)
#
# With --usb the same camera sits on an emulated USB bus (umockdev) and the
# application finds it as it finds a camera plugged in: through libusb.
#
# Installs what is missing, builds, and uses the user's PipeWire session
# when one answers, else a private one. The extension is installed into a
# throw-away data folder, so the demo leaves nothing behind.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
usb=""
if [ "${1:-}" = "--usb" ]; then usb=1; shift; fi
out="$(realpath -m "${1:-$root/demo-output}")"

if [ -z "${LUMEPORT_DEMO_INNER:-}" ]; then
  "$root/scripts/install-deps.sh"
  build_dir="$("$root/scripts/build.sh" | tail -n 1)"
  export LUMEPORT_DEMO_BUILD="$build_dir" LUMEPORT_DEMO_INNER=1 LUMEPORT_DEMO_USB="$usb"
  if pw-cli info 0 >/dev/null 2>&1; then
    echo "demo: using your PipeWire session"
    exec "$0" "$out"
  fi
  echo "demo: no PipeWire session answers; starting a private one"
  exec "$root/tests/support/pipewire-session.sh" "$0" "$out"
fi

build="$LUMEPORT_DEMO_BUILD"
app="$build/stage/corvane-lumeport/bin/corvane-lumeport"
sim="$build/bin/lumeport-camera-sim"
usb_sim="$build/bin/lumeport-usb-camera-sim"
usb="${LUMEPORT_DEMO_USB:-$usb}"
work="$(mktemp -d "${TMPDIR:-/tmp}/lumeport-demo.XXXXXX")"
mkdir -p "$out"
rm -f "$out"/frame-*.png

# Keep the demo's installation and settings apart from the user's own.
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" LUMEPORT_EXTENSION_RUNNER=process

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  # The extension runs detached; stop the copy this demo installed.
  pkill -f "$work/data/corvane-lumeport/systemextensions/" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

if [ -n "$usb" ]; then
  "$usb_sim" --model "Y 8" --log "$work/camera.log" >"$work/sim.out" 2>"$work/sim.err" &
  pids+=($!)
  for _ in $(seq 50); do grep -q '^UMOCKDEV_DIR=' "$work/sim.out" && break; sleep 0.1; done
  bed="$(sed -n 's/^UMOCKDEV_DIR=\(.*\)$/\1/p' "$work/sim.out")"
  [ -n "$bed" ] || { echo "demo: the emulated USB camera did not start" >&2; cat "$work/sim.err" >&2; exit 1; }
  echo "demo: emulated USB camera (Y 8) at $(sed -n 2p "$work/sim.out") on the bus in $bed"
else
  "$sim" --model "Y 8" --port 0 --log "$work/camera.log" >"$work/sim.out" 2>"$work/sim.err" &
  pids+=($!)
  for _ in $(seq 50); do grep -q '^listening on' "$work/sim.out" && break; sleep 0.1; done
  camera="$(sed -n 's/^listening on \(.*\)$/\1/p' "$work/sim.out")"
  [ -n "$camera" ] || { echo "demo: the camera simulator did not start" >&2; cat "$work/sim.err" >&2; exit 1; }
  echo "demo: camera simulator (Y 8) at ptpip://$camera"
fi

"$app" --activate-extension
echo "demo: camera extension activated"

if [ -n "$usb" ]; then
  # The application sees the emulated bus through umockdev's preload library.
  LD_PRELOAD=libumockdev-preload.so.0 UMOCKDEV_DIR="$bed" "$app" 2>"$work/app.err" &
else
  "$app" --camera "ptpip://$camera" --no-usb 2>"$work/app.err" &
fi
pids+=($!)

for _ in $(seq 100); do
  pw-cli ls Node 2>/dev/null | grep -q 'corvane-lumeport-source' && break
  sleep 0.1
done
echo "demo: \"Corvane Lumeport\" is on PipeWire; watching it for ten seconds"

timeout -s INT 12 gst-launch-1.0 -q -e \
  pipewiresrc target-object=corvane-lumeport-source do-timestamp=true \
  ! videoconvert ! videorate ! video/x-raw,framerate=1/1 \
  ! pngenc ! multifilesink location="$out/frame-%02d.png" >"$work/gst.log" 2>&1 &
gst=$!
sleep 10
kill -INT "$gst" 2>/dev/null || true
wait "$gst" 2>/dev/null || true

count=$(ls "$out"/frame-*.png 2>/dev/null | wc -l)
if [ "$count" -eq 0 ]; then
  echo "demo: the video client received nothing" >&2
  cat "$work/gst.log" "$work/app.err" >&2
  exit 1
fi
echo "demo: $count frames saved in $out (frame-00.png ... the last one shows the live test pattern)"
