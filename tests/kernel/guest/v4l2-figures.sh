#!/bin/bash
# The V4L2 device's figures, measured side by side in one boot of the test
# bed (an emulated machine: compare the rows with each other, not with a
# real one). Not a test: run it by hand,
#
#   tests/kernel/run-in-guest.sh --timeout 1500 --env LUMEPORT_BUILD=$PWD/build \
#       -- $PWD/tests/kernel/guest/v4l2-figures.sh [ROUNDS]
#
# Per round: the extension's CPU (ms per second) while idle without the
# device and with it listed (no reader; sampled three times before the
# application runs, shown in the first three rows), its CPU
# (ms per frame) for the live camera with one PipeWire client, one V4L2
# reader and both, the time from a PipeWire client's and a V4L2 reader's
# start to live view (as --status tells it) and from a V4L2 reader's start
# to its first live frame (by the frames' timestamps). The camera is the PTP/IP
# simulator, fed through the application as in camera-v4l2.sh.
set -euo pipefail
. "$LUMEPORT_TESTBED_LIB"
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
. "$root/tests/kernel/chain-lib.sh"
rounds=${1:-3}

if [ -z "${LUMEPORT_CASE_INNER:-}" ]; then
    start_udev
    export LUMEPORT_CASE_INNER=1
    exec "$root/tests/support/pipewire-session.sh" "$0" "$@"
fi

chain_begin v4l2-figures
frames=180
hz=$(getconf CLK_TCK)

# CPU ticks (user + system) of the extension's processes.
extension_ticks() {
    local pid total=0
    for pid in $(processes_under "$extension_copies"); do
        total=$((total + $(awk '{ print $14 + $15 }' "/proc/$pid/stat")))
    done
    echo "$total"
}
ms_of_ticks() { echo $(($1 * 1000 / hz)); }
uptime_ms() { awk '{ printf "%d\n", $1 * 1000 }' /proc/uptime; }
idle_cpu() { # SECONDS: the extension's CPU in ms per second while nothing reads
    local before after
    before=$(extension_ticks); sleep "$1"; after=$(extension_ticks)
    echo "scale=2; $(ms_of_ticks $((after - before))) / $1" | bc
}
pipewire_client() { gst-launch-1.0 -q pipewiresrc target-object=corvane-lumeport-source num-buffers=$frames \
    ! video/x-raw,format=YUY2 ! fakesink sync=false; }
v4l2_reader() { v4l2-ctl --device "$device" --stream-mmap --stream-count=$frames --stream-to=/dev/null >/dev/null 2>&1; }
per_frame() { # COMMAND...: the extension's CPU in ms per frame while the readers take $frames frames
    local before after
    before=$(extension_ticks)
    "$@"
    after=$(extension_ticks)
    echo "scale=2; $(ms_of_ticks $((after - before))) / $frames" | bc
}
both() { pipewire_client & local client=$!; v4l2_reader; wait "$client"; }
live() { "$app" --status 2>/dev/null | grep -q "^screen: *live camera frames"; }
# Milliseconds from starting COMMAND... (in the background) to live view,
# polling --status as a user would; the command is ended afterwards.
until_live_view() {
    wait_for 300 '! live' || fail "live view did not stop"
    local started=$(uptime_ms)
    "$@" >/dev/null 2>&1 &
    local client=$!
    wait_for 600 live || fail "live view did not start"
    echo $(($(uptime_ms) - started))
    kill "$client" 2>/dev/null || true
    wait "$client" 2>/dev/null || true
}

start_ptpip_camera
"$app" --activate-extension >/dev/null 2>&1 || fail "activation failed"
wait_for 100 '[ "$(processes_under "$extension_copies" | wc -l)" -ge 1 ]' || fail "no extension"
sleep 5
# Idle: before the application first runs (once it has, its sink link
# keeps the extension's pull timer going), three samples each.
idle_without=()
for _ in 1 2 3; do idle_without+=("$(idle_cpu 10)"); done

load_v4l2loopback devices=1 exclusive_caps=1 card_label="Corvane Lumeport"
device=$(video_device_named "Corvane Lumeport") || fail "no device"
listed() { v4l2-ctl --device "$device" --info 2>/dev/null | grep -A3 "Device Caps" | grep -q "Video Capture"; }
wait_for 200 listed || fail "the extension did not take the device"
sleep 2
idle_with=()
for _ in 1 2 3; do idle_with+=("$(idle_cpu 10)"); done

"$app" --camera "ptpip://$camera" --no-usb 2>"$work/app.err" &
pids+=($!)
sleep 5

printf '%-6s %-10s %-10s %-10s %-10s %-10s %-12s %-12s %-12s\n' round "idle/none" "idle/dev" \
    "PW ms/f" "V4L2 ms/f" "both ms/f" "PW->live" "V4L2->live" "V4L2->frame"
for round in $(seq "$rounds"); do
    # Live view starts for the first reader and stops after the last: warm
    # it up, so that each figure counts live frames.
    v4l2_reader
    pw=$(per_frame pipewire_client)
    v4=$(per_frame v4l2_reader)
    bo=$(per_frame both)
    # The first live frame a new reader gets, after live view stopped.
    wait_for 300 '! live' || fail "live view did not stop"
    started=$(uptime_ms)
    v4l2-ctl --device "$device" --stream-mmap --stream-count=300 --stream-to="$work/first.yuv" --verbose \
        >"$work/first.log" 2>&1
    index=$("$kinds" "$work/first.yuv" | grep -n -m1 '^live$' | cut -d: -f1)
    first=-
    if [ -n "$index" ]; then
        ts=$(grep -o 'ts: [0-9.]*' "$work/first.log" | sed -n "${index}p" | awk '{ printf "%d\n", $2 * 1000 }')
        [ -n "$ts" ] && first=$((ts - started))
    fi
    pw_live=$(until_live_view gst-launch-1.0 -q pipewiresrc target-object=corvane-lumeport-source \
        ! video/x-raw,format=YUY2 ! fakesink sync=false)
    v4_live=$(until_live_view v4l2-ctl --device "$device" --stream-mmap --stream-to=/dev/null)
    printf '%-6s %-10s %-10s %-10s %-10s %-10s %-12s %-12s %-12s\n' "$round" \
        "${idle_without[round - 1]:--}" "${idle_with[round - 1]:--}" \
        "$pw" "$v4" "$bo" "$pw_live" "$v4_live" "$first"
done
