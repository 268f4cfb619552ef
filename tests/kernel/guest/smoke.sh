#!/bin/bash
# Runs in the test bed's guest (smoke_test.sh boots it): proves what the bed
# offers the product's kernel tests in one boot. udev announces devices;
# loopback networking is up; v4l2loopback built for the guest kernel loads
# with the product's card name and carries frames byte for byte from a
# streaming writer to a streaming reader; a private D-Bus + PipeWire +
# WirePlumber session starts; configfs and the USB gadget modules are there
# for a FunctionFS function on dummy_udc.
set -euo pipefail
. "$LUMEPORT_TESTBED_LIB"
support=$(cd "$(dirname "$LUMEPORT_TESTBED_LIB")/../support" && pwd)

started=$SECONDS
step() {
    echo "smoke: [$((SECONDS - started)) s] $*"
}

step "udev"
start_udev

step "loopback networking"
ip -o addr show dev lo | grep -q 'inet 127\.0\.0\.1/8' || fail "lo has no 127.0.0.1"
ip -o link show dev lo | grep -q 'UP' || fail "lo is down"

step "v4l2loopback"
load_v4l2loopback devices=1 exclusive_caps=1 card_label="Corvane Lumeport"
device=$(video_device_named "Corvane Lumeport") || fail "no video device named \"Corvane Lumeport\""
count=$(ls -d /sys/class/video4linux/video* | wc -l)
[ "$count" = 1 ] || fail "devices=1 made $count video devices"
[ -c "$device" ] || fail "$device is not a device node"
# udev ran its rules for the new device: v4l_id read the card name.
udevadm info --query=property --name="$device" | grep -qx 'ID_V4L_PRODUCT=Corvane Lumeport' \
    || fail "udev did not record $device's product name"

step "frames through $device"
width=1024 height=768
frame_bytes=$((width * height * 2))
frames=30
caps="video/x-raw,format=YUY2,width=$width,height=$height,framerate=60/1"
# The writer sends the same frame again and again, so every frame read must
# equal it byte for byte. One frame rendered up front and replayed: the
# bytes do not depend on the sink's colorimetry, and rendering 60 frames a
# second is more than an emulated processor does.
gst-launch-1.0 -q videotestsrc num-buffers=1 ! "$caps" ! filesink location=/tmp/reference.yuv >/dev/null
[ "$(stat -c %s /tmp/reference.yuv)" = "$frame_bytes" ] || fail "the reference frame has the wrong size"
# Streaming I/O (io-mode=mmap): 0.12.7 refuses a new writer after a write()
# one. No late frame is dropped (max-lateness=-1): on a slow guest the
# writer then runs slower instead of sending nothing for seconds.
gst-launch-1.0 -q multifilesrc location=/tmp/reference.yuv loop=true caps="$caps" \
    ! v4l2sink device="$device" io-mode=mmap max-lateness=-1 >/tmp/writer.log 2>&1 &
writer=$!
# exclusive_caps: the device offers capture once the writer streams.
wait_for 300 'v4l2-ctl --device "$device" --info 2>/dev/null | grep -A3 "Device Caps" | grep -q "Video Capture"' \
    || fail "$device never offered capture"
v4l2-ctl --device "$device" --stream-mmap --stream-count=$frames --stream-to=/tmp/frames.yuv >/dev/null 2>&1 \
    || fail "v4l2-ctl could not stream from $device"
kill -0 "$writer" 2>/dev/null || { cat /tmp/writer.log; fail "the writer quit while the reader read"; }
kill "$writer"
wait "$writer" || true
size=$(stat -c %s /tmp/frames.yuv)
[ "$size" = $((frames * frame_bytes)) ] || fail "read $size bytes, not $frames frames of $frame_bytes"
for ((i = 0; i < frames; i++)); do
    cmp -s -n "$frame_bytes" -i "$((i * frame_bytes)):0" /tmp/frames.yuv /tmp/reference.yuv \
        || fail "frame $i differs from what the writer sent"
done

step "PipeWire session"
"$support/pipewire-session.sh" pw-cli info 0 >/dev/null || fail "no PipeWire session in the guest"

step "USB gadget stack"
load_usb_gadget
[ -e /sys/class/udc/dummy_udc.0 ] || fail "dummy_hcd made no dummy_udc.0"
gadget=/sys/kernel/config/usb_gadget/smoke
mkdir -p "$gadget/functions/ffs.smoke" /dev/ffs-smoke
mount -t functionfs smoke /dev/ffs-smoke || fail "cannot mount functionfs"
[ -e /dev/ffs-smoke/ep0 ] || fail "functionfs has no ep0"
umount /dev/ffs-smoke
rmdir "$gadget/functions/ffs.smoke" "$gadget"

step "passed"
