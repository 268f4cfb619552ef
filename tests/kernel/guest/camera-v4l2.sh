#!/bin/bash
# Runs in the test bed's guest (camera_v4l2_test.sh boots it): the camera
# as V4L2 programs see it, on v4l2loopback built for the guest's kernel.
# The product's boot script makes the device; in a private PipeWire
# session the extension writes it and the application, fed by the PTP/IP
# camera simulator, feeds the extension. Readers of three kinds (v4l2-ctl
# with mmap, ffmpeg, GStreamer with read()) get the default screen, then
# live frames while the application runs, then the default screen again;
# live view starts for a reader and stops after it; PipeWire lists one
# camera. Also a reader that opened before the extension ran, several
# readers at once, one that stalls (nobody else stalls) and one that
# outlives a restart of the extension. Frame checks run one reader at a
# time, but for the one case of several.
#
# LUMEPORT_BUILD: the build folder (its stage and tools); figures go to
# $LUMEPORT_TESTBED_OUT/figures.txt.
set -euo pipefail
. "$LUMEPORT_TESTBED_LIB"
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
. "$root/tests/kernel/chain-lib.sh"
chain_name=camera-v4l2

if [ -z "${LUMEPORT_CASE_INNER:-}" ]; then
    step "udev"
    start_udev
    # The product's boot script, with the bed's own module in place of the
    # installed one.
    cat >/tmp/bed-modprobe <<WRAPPER
#!/bin/bash
. "$LUMEPORT_TESTBED_LIB"
[ "\$1" = v4l2loopback ] && shift
[ "\${1:-}" = -r ] && exec rmmod v4l2loopback
load_v4l2loopback "\$@"
WRAPPER
    cat >/tmp/bed-modinfo <<WRAPPER
#!/bin/bash
args=()
for arg in "\$@"; do [ "\$arg" = v4l2loopback ] && arg=$LUMEPORT_TESTBED_DIR/v4l2loopback.ko; args+=("\$arg"); done
exec modinfo "\${args[@]}"
WRAPPER
    chmod +x /tmp/bed-modprobe /tmp/bed-modinfo
    step "boot script"
    LUMEPORT_V4L2LOOPBACK_MODPROBE=/tmp/bed-modprobe LUMEPORT_V4L2LOOPBACK_MODINFO=/tmp/bed-modinfo \
        sh "$root/resources/packaging/corvane-lumeport-v4l2loopback.sh" start || fail "the boot script failed"
    udevadm settle --timeout=60 || true
    device=$(video_device_named "Corvane Lumeport") || fail "the boot script made no \"Corvane Lumeport\" device"
    other=$(video_device_named "OBS Virtual Camera") || fail "the boot script made no device for OBS"
    [ "${other#/dev/video}" -lt "${device#/dev/video}" ] || fail "OBS's device $other is not below ours ($device)"
    step "devices: ours $device, OBS's $other"
    export LUMEPORT_CASE_INNER=1 LUMEPORT_CASE_DEVICE=$device LUMEPORT_CASE_OTHER=$other
    exec "$root/tests/support/pipewire-session.sh" "$0"
fi

device=$LUMEPORT_CASE_DEVICE
other=$LUMEPORT_CASE_OTHER
chain_begin camera-v4l2
frame_bytes=$((1024 * 768 * 2))

# Reads COUNT frames with one reader of KIND into FILE.
read_frames() {
    local kind=$1 count=$2 file=$3
    rm -f "$file"
    case "$kind" in
        mmap) timeout 60 v4l2-ctl --device "$device" --stream-mmap --stream-count="$count" --stream-to="$file" ;;
        ffmpeg) timeout 60 ffmpeg -nostdin -nostats -loglevel warning -f v4l2 -input_format yuyv422 -video_size 1024x768 \
                    -i "$device" -frames:v "$count" -f rawvideo -y "$file" ;;
        # A plain read() of a frame at a time. (GStreamer's v4l2src with
        # io-mode=rw polls before it reads, and 0.12.7 wakes a poll only of a
        # reader that has read or streamed already: it waits for ever.)
        read) timeout 60 dd if="$device" of="$file" bs="$frame_bytes" count="$count" iflag=fullblock status=none ;;
    esac >"$work/reader-$kind.log" 2>&1 || {
        local status=$?
        echo "--- $kind reader's output:"; cat "$work/reader-$kind.log"
        fail "the $kind reader failed with status $status"
    }
}
# The count of frames of a kind ("default", "live") in the classifier's
# summary line ("frames N default D live L other O").
count_of() { echo "$2" | awk -v kind="$1" '{ for (i = 1; i < NF; i++) if ($i == kind) print $(i + 1) }'; }
expect_frames() {
    local kind=$1 reader=$2 file=$3 wanted=$4 summary
    summary=$("$kinds" "$file" | tail -n 1)
    # The guest's /tmp is memory: a capture goes once it is counted.
    rm -f "$file"
    step "$reader reader: $summary"
    [ "$(count_of "$kind" "$summary")" -ge "$wanted" ] || fail "the $reader reader got fewer than $wanted $kind frames: $summary"
}
processes_holding() {
    local fd
    for fd in /proc/[0-9]*/fd/*; do
        [ "$(readlink "$fd" 2>/dev/null)" = "$1" ] && { fd=${fd#/proc/}; echo "${fd%%/*}"; }
    done | sort -u
}

step "a reader that opens the device before the extension runs"
# A plain read() blocks until a writer sends a frame.
dd if="$device" of="$work/early.yuv" bs="$frame_bytes" count=5 iflag=fullblock status=none 2>"$work/early.log" &
early=$!
sleep 1

step "camera simulator and extension"
start_ptpip_camera
started=$(now_ms)
"$app" --activate-extension >"$work/activate.log" 2>&1 || { cat "$work/activate.log"; fail "activation failed"; }
listed() { v4l2-ctl --device "$device" --info 2>/dev/null | grep -A3 "Device Caps" | grep -q "Video Capture"; }
wait_for 300 listed || fail "$device is not listed as a camera while the extension runs"
figure "extension activated -> $device listed as a capture device: $(($(now_ms) - started)) ms"
wait_for 300 '! kill -0 "$early" 2>/dev/null' || fail "the reader that opened first got nothing"
wait "$early" || { cat "$work/early.log"; fail "the reader that opened first failed"; }
expect_frames default "early" "$work/early.yuv" 5

step "PipeWire lists one camera"
# WirePlumber looks at the V4L2 devices again when it starts: ours now
# offers capture, and so does OBS's once something writes it. OBS's must
# show up (the monitor works), ours must not (the rule keeps it out).
gst-launch-1.0 -q videotestsrc is-live=true ! video/x-raw,format=YUY2,width=640,height=480,framerate=30/1 \
    ! v4l2sink device="$other" io-mode=mmap >"$work/other-writer.log" 2>&1 &
pids+=($!)
wait_for 300 'v4l2-ctl --device "$other" --info 2>/dev/null | grep -A3 "Device Caps" | grep -q "Video Capture"' \
    || fail "the writer of OBS's device did not start"
pkill -x wireplumber || fail "no WirePlumber to restart"
XDG_CONFIG_HOME=$LUMEPORT_WIREPLUMBER_CONFIG_HOME wireplumber >"$work/wireplumber.log" 2>&1 &
pids+=($!)
sources() { pw-dump 2>/dev/null | grep -c '"media.class": "Video/Source"' || true; }
wait_for 300 '[ "$(sources)" -ge 2 ]' || { pw-dump >"$out/pw-dump.json"; fail "OBS's V4L2 device never appeared on PipeWire"; }
sleep 2
pw-dump >"$out/pw-dump.json"
grep '"node.description"' "$out/pw-dump.json" | sed 's/^ */    /'
[ "$(sources)" = 2 ] || fail "PipeWire lists $(sources) video sources, not our camera and OBS's device"
grep -q '"node.description": "Corvane Lumeport (V4L2)"' "$out/pw-dump.json" && fail "PipeWire lists our V4L2 device too"
grep -q '"node.description": "Corvane Lumeport"' "$out/pw-dump.json" || fail "PipeWire does not list the camera"
kill "${pids[-2]}" 2>/dev/null || true

step "default screen before the application runs"
for reader in mmap ffmpeg read; do
    read_frames "$reader" 20 "$work/$reader.yuv"
    expect_frames default "$reader" "$work/$reader.yuv" 15
done

step "application"
"$app" --camera "ptpip://$camera" --no-usb 2>"$work/app.err" &
app_pid=$!
pids+=($app_pid)
wait_for 100 'status_of | grep -q "runs as pid"' || { cat "$work/app.err"; fail "the application did not start"; }
sleep 2
status_of | grep -q "^video clients: *none" || {
    status_of
    for pid in $(processes_holding "$device"); do echo "    $pid $(cat /proc/$pid/comm) holds $device"; done
    fail "a video client is listed before any reader runs"
}

step "live view follows a reader"
reader_started=$(now_ms)
ffmpeg -nostdin -loglevel error -f v4l2 -input_format yuyv422 -video_size 1024x768 -i "$device" \
    -t 30 -f rawvideo -y /dev/null >"$work/reader-long.log" 2>&1 &
reader=$!
wait_for 200 'status_of | grep -q "(V4L2)"' || { status_of; fail "the V4L2 reader is not listed as a video client"; }
figure "V4L2 reader started -> listed as a video client: $(($(now_ms) - reader_started)) ms"
wait_for 200 'status_of | grep -q "^screen: *live camera frames"' || { status_of; fail "live view did not start for the V4L2 reader"; }
figure "V4L2 reader started -> live view: $(($(now_ms) - reader_started)) ms"
status_of | sed 's/^/    /'
kill -INT "$reader"; wait "$reader" || true
reader_left=$(now_ms)
wait_for 200 'status_of | grep -q "^video clients: *none"' || { status_of; fail "the reader stays listed after it left"; }
wait_for 200 '! status_of | grep -q "^screen: *live camera frames"' || fail "live view did not stop after the reader left"
figure "V4L2 reader left -> live view stopped: $(($(now_ms) - reader_left)) ms"

step "live frames"
for reader in mmap ffmpeg read; do
    # The first frames may still be the default screen while live view starts.
    read_frames "$reader" 240 "$work/$reader.yuv"
    expect_frames live "$reader" "$work/$reader.yuv" 30
done

step "several readers at once"
read_frames mmap 120 "$work/together-mmap.yuv" &
together_mmap=$!
read_frames ffmpeg 120 "$work/together-ffmpeg.yuv" &
together_ffmpeg=$!
wait_for 300 '[ "$(status_of | grep -c "(V4L2)")" -ge 2 ]' || { status_of; fail "two V4L2 readers are not both listed"; }
wait "$together_mmap" || fail "the mmap reader beside another failed"
wait "$together_ffmpeg" || fail "the ffmpeg reader beside another failed"
expect_frames live "mmap (beside ffmpeg)" "$work/together-mmap.yuv" 20
expect_frames live "ffmpeg (beside mmap)" "$work/together-ffmpeg.yuv" 20

step "a reader that stalls stalls nobody else"
# It streams, then stops taking frames: its output goes into a pipe that
# nobody reads.
v4l2-ctl --device "$device" --stream-mmap --stream-to=- 2>/dev/null | sleep 600 &
stalled=$!
wait_for 200 'status_of | grep -q "v4l2-ctl (V4L2)"' || fail "the stalled reader is not listed"
sleep 3
pipewire_started=$(now_ms)
timeout 60 gst-launch-1.0 -q pipewiresrc target-object=corvane-lumeport-source num-buffers=60 \
    ! video/x-raw,format=YUY2 ! fakesink >"$work/pipewire-client.log" 2>&1 \
    || { cat "$work/pipewire-client.log"; fail "a PipeWire client got no frames beside the stalled reader"; }
figure "PipeWire client beside a stalled V4L2 reader: 60 frames in $(($(now_ms) - pipewire_started)) ms"
read_frames read 60 "$work/beside-stalled.yuv"
expect_frames live "read (beside a stalled one)" "$work/beside-stalled.yuv" 20
pkill -f -- "--stream-to=-" || true
kill "$stalled" 2>/dev/null || true

step "a reader outlives a restart of the extension"
v4l2-ctl --device "$device" --stream-mmap --stream-count=240 --stream-to="$work/restart.yuv" \
    >"$work/reader-restart.log" 2>&1 &
long_reader=$!
wait_for 200 'status_of | grep -q "^screen: *live camera frames"' || fail "live view did not start for the long reader"
old_workers=$(processes_under "$extension_copies" | tr '\n' ' ')
# The worker is the extension process whose parent is an extension process
# too: its supervisor starts it again.
worker=
for pid in $old_workers; do
    parent=$(awk '{ print $4 }' "/proc/$pid/stat")
    case " $old_workers " in *" $parent "*) worker=$pid ;; esac
done
[ -n "$worker" ] || fail "no supervised extension worker among $old_workers"
kill -KILL "$worker"
wait_for 300 'processes_under "$extension_copies" | grep -vqx "$worker" && [ "$(processes_under "$extension_copies" | wc -l)" -ge 2 ]' \
    || fail "the extension was not started again"
wait_for 900 '! kill -0 "$long_reader" 2>/dev/null' || fail "the reader did not get its 240 frames after the restart"
wait "$long_reader" || { cat "$work/reader-restart.log"; fail "the reader failed across the restart"; }
"$kinds" "$work/restart.yuv" >"$work/restart.kinds"
rm -f "$work/restart.yuv"
step "across the restart: $(tail -n 1 "$work/restart.kinds")"
tail -n 60 "$work/restart.kinds" | grep -q '^live$' || fail "no live frame after the extension's restart"

step "default screen after the application stops"
kill "$app_pid"; wait "$app_pid" || true
sleep 1
for reader in mmap ffmpeg read; do
    read_frames "$reader" 20 "$work/$reader.yuv"
    expect_frames default "$reader" "$work/$reader.yuv" 15
done

step "passed"
