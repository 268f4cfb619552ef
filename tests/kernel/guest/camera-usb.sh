#!/bin/bash
# Runs in the test bed's guest (kernel_test.sh boots it): the whole chain
# over real USB. The camera simulator is a USB device of the guest's own
# kernel (a FunctionFS gadget on dummy_udc, served by
# lumeport-ffs-camera-sim); the application finds it with its normal USB
# backend (libusb, hotplug through udev) and feeds the extension in a
# private PipeWire session. One PipeWire client watches the camera
# throughout: live frames, the camera pulled out (the gadget unbound) and
# a screen that is not live while it is gone, the camera plugged in again
# and live frames again. --status names the USB camera while it is there
# and none while it is gone.
#
# LUMEPORT_BUILD: the build folder (its stage and tools); figures go to
# $LUMEPORT_TESTBED_OUT/figures.txt.
set -euo pipefail
. "$LUMEPORT_TESTBED_LIB"
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
. "$root/tests/kernel/chain-lib.sh"
chain_name=camera-usb

if [ -z "${LUMEPORT_CASE_INNER:-}" ]; then
    step "udev and the USB gadget stack"
    start_udev
    load_usb_gadget
    [ -e "/sys/class/udc/dummy_udc.0" ] || fail "dummy_hcd made no dummy_udc.0"
    export LUMEPORT_CASE_INNER=1
    exec "$root/tests/support/pipewire-session.sh" "$0"
fi

. "$root/tests/kernel/usb-gadget.sh"
chain_begin camera-usb
sim=$build/bin/lumeport-ffs-camera-sim
gadget=camera

chain_cleanup() {
    remove_camera_gadget "$gadget"
    cp "$work"/*.log "$work"/*.out "$work"/*.err "$out/" 2>/dev/null || true
}
camera_line() { status_of | sed -n 's/^camera: *//p'; }
# What the newest whole frame of the client shows: default, live or other.
# (The newest file may still be being written.)
newest_kind() {
    local frame
    frame=$(ls "$work"/frames/frame-*.yuv 2>/dev/null | tail -n 2 | head -n 1)
    [ -n "$frame" ] || { echo none; return 0; }
    # The client removes old files as it goes: one may vanish under the read.
    "$kinds" "$frame" 2>/dev/null | head -n 1 || echo none
}
client_alive() { kill -0 "$client" 2>/dev/null || { cat "$work/client.log"; fail "the PipeWire client ended"; }; }
newest_is() { client_alive; [ "$(newest_kind)" = "$1" ]; }
newest_is_not() { client_alive; k=$(newest_kind); [ "$k" != none ] && [ "$k" != "$1" ]; }

step "the camera on the guest's USB bus"
make_camera_gadget "$gadget" "Y 8" "$sim" "$work/camera.log"
pids+=("$camera_gadget_sim")
plugged=$(now_ms)
plug_camera_gadget "$gadget"
figure "gadget bound -> the host lists the camera: $(($(now_ms) - plugged)) ms"
grep -qx "Y 8" /sys/bus/usb/devices/*/product || fail "no USB device has the product string \"Y 8\""

step "extension and application"
"$app" --activate-extension >"$work/activate.log" 2>&1 || { cat "$work/activate.log"; fail "activation failed"; }
started=$(now_ms)
"$app" 2>"$work/app.err" &
app_pid=$!
pids+=($app_pid)
wait_for 300 'status_of | grep -q "runs as pid"' || { cat "$work/app.err"; fail "the application did not start"; }
wait_for 300 'camera_line | grep -q "Y 8"' || { status_of; cat "$work/app.err"; fail "the application did not find the USB camera"; }
figure "application started -> the USB camera found: $(($(now_ms) - started)) ms"
status_of | sed 's/^/    /'
camera_line | grep -qi "usb\|bus" || fail "--status does not say the camera is on USB: $(camera_line)"

step "a PipeWire client"
wait_for 300 'pw-cli ls Node 2>/dev/null | grep -q corvane-lumeport-source' || fail "the camera is not on PipeWire"
mkdir "$work/frames"
# Two frames a second kept, the last eight of them: enough to tell what
# the client sees now without filling the guest's memory.
gst-launch-1.0 -q pipewiresrc target-object=corvane-lumeport-source do-timestamp=true \
    ! video/x-raw,format=YUY2,width=1024,height=768 ! videorate drop-only=true \
    ! video/x-raw,framerate=2/1 ! multifilesink location="$work/frames/frame-%05d.yuv" max-files=8 \
    >"$work/client.log" 2>&1 &
client=$!
pids+=($client)
client_started=$(now_ms)
wait_for 600 'newest_is live' || { status_of; fail "the client got no live frame (newest: $(newest_kind))"; }
figure "client started -> live frames: $(($(now_ms) - client_started)) ms"
operations_before=$(wc -l <"$work/camera.log")

step "unplug"
unplugged=$(now_ms)
unplug_camera_gadget "$gadget"
wait_for 300 'status_of | grep -q "^camera: *none found"' || { status_of; fail "--status still lists a camera after the unplug"; }
figure "gadget unbound -> no camera in --status: $(($(now_ms) - unplugged)) ms"
wait_for 300 'newest_is_not live' || fail "the client still gets live frames after the unplug"
figure "gadget unbound -> the client's screen is not live: $(($(now_ms) - unplugged)) ms"
# A screen that stays: what the client sees over five more seconds.
gone_kinds=$(for _ in $(seq 10); do newest_kind; sleep 0.5; done | grep -vx none | sort | uniq -c | tr -s ' \n' ' ')
step "while the camera is gone the client's newest frames are:$gone_kinds"
[ -n "$gone_kinds" ] || fail "the client got no frame while the camera was gone"
case "$gone_kinds" in *live*) fail "a live frame while the camera is gone:$gone_kinds" ;; esac
status_of | sed 's/^/    /'

step "plug in again"
replugged=$(now_ms)
plug_camera_gadget "$gadget"
wait_for 300 'camera_line | grep -q "Y 8"' || { status_of; tail -n 20 "$work/app.err"; fail "the application did not find the camera again"; }
figure "gadget bound again -> the USB camera found: $(($(now_ms) - replugged)) ms"
wait_for 600 'newest_is live' || { status_of; tail -n 20 "$work/app.err"; fail "no live frames after the camera came back (newest: $(newest_kind))"; }
figure "gadget bound again -> live frames: $(($(now_ms) - replugged)) ms"
[ "$(wc -l <"$work/camera.log")" -gt "$operations_before" ] || fail "the camera answered no operation after the replug"
grep -q "enabled" "$work/camera.log.out" || fail "the FunctionFS camera logged no enable"
[ "$(grep -c "enabled:" "$work/camera.log.out")" -ge 2 ] || fail "the FunctionFS camera was not enabled again"
status_of | sed 's/^/    /'
kill -0 "$app_pid" || fail "the application ended"

step "the simulator stops on SIGTERM"
unplug_camera_gadget "$gadget"
kill -TERM "$camera_gadget_sim"
wait_for 100 '! kill -0 "$camera_gadget_sim" 2>/dev/null' || fail "lumeport-ffs-camera-sim did not stop on SIGTERM"
wait "$camera_gadget_sim" || fail "lumeport-ffs-camera-sim ended with status $?"
camera_gadget_sim=

step "passed"
