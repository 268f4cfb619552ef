#!/usr/bin/env bash
# Runs inside a private PipeWire session (tests/support/pipewire-session.sh):
# the installed background application, started through its command on the
# PATH, activates the installed camera extension, drives the camera
# simulator on loopback, remembered with --add-camera, and a GStreamer
# client must receive a live frame showing the simulator's test pattern.
# The frame passes the extension's sink only when the application runs from
# its fixed location, so it shows that a start through the link does.
#
#   live_frame.sh INSTALLED_APP_BUNDLE CAMERA_SIM WORK_DIR
#
# Exits 0 once such a frame arrived; stops everything it started.
set -euo pipefail
app_bundle="$1"
sim="$2"
work="$3"
app="$(command -v corvane-lumeport)" || { echo "live_frame: corvane-lumeport is not on the PATH ($PATH)" >&2; exit 1; }
[ "$(readlink -f "$app")" = "$app_bundle/bin/corvane-lumeport" ] ||
    { echo "live_frame: $app does not lead to $app_bundle/bin/corvane-lumeport" >&2; exit 1; }
# rgb_at and shows_test_pattern; processes_under.
. "$(dirname "$0")/test_pattern.sh"
. "$(dirname "$0")/processes.sh"
mkdir -p "$work/frames"

# The user's data and settings of this run stay in the work folder; the
# extension runs as a detached process (no systemd user manager here).
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
export LUMEPORT_EXTENSION_RUNNER=process QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME"
extension_copies="$XDG_DATA_HOME/corvane-lumeport/systemextensions"

fail() {
    echo "live_frame: $*" >&2
    ps -eo pid,args | grep -E "/bin/(corvane-lumeport|lumeport-camera-extension|lumeport-camera-sim)( |$)|gst-launch" |
        grep -v grep >&2 || true
    for log in "$work"/*.log; do
        [ -f "$log" ] && { echo "--- $log" >&2; tail -n 40 "$log" >&2; }
    done
    exit 1
}

pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    # The extension runs detached: stop the copy this run activated.
    for pid in $(processes_under "$extension_copies"); do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT

"$sim" --model "Y 8" --port 0 >"$work/sim.out" 2>"$work/sim.log" &
pids+=($!)
for _ in $(seq 100); do grep -q '^listening on' "$work/sim.out" && break; sleep 0.1; done
camera="$(sed -n 's/^listening on \(.*\)$/\1/p' "$work/sim.out")"
[ -n "$camera" ] || fail "the camera simulator did not start"

"$app" --activate-extension >"$work/activate.log" 2>&1 || fail "the installed application could not activate its extension"
running=$(processes_under "$extension_copies")
[ -n "$running" ] || fail "no camera extension runs after activation"
# What runs is a copy of the installed extension, not something else.
installed_extension="$(ls -d "$app_bundle"/systemextensions/*/)"
for pid in $running; do
    cmp -s "$(readlink "/proc/$pid/exe")" "$installed_extension/bin/lumeport-camera-extension" ||
        fail "process $pid is not the installed camera extension"
done

"$app" --add-camera "ptpip://$camera" >"$work/add-camera.log" 2>&1 || fail "corvane-lumeport --add-camera failed"
"$app" --no-usb >"$work/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)
app_running() {
    kill -0 "$app_pid" 2>/dev/null && return 0
    local status=0
    wait "$app_pid" || status=$?
    # The application leaves at once when another copy of it runs for this user.
    fail "the application ended with status $status (is another copy of corvane-lumeport running?)"
}
for _ in $(seq 100); do
    pw-cli ls Node 2>/dev/null | grep -q 'corvane-lumeport-source' && break
    sleep 0.1
done
pw-cli ls Node 2>/dev/null | grep -q 'corvane-lumeport-source' || fail "\"Corvane Lumeport\" did not appear on PipeWire"
app_running

gst-launch-1.0 -q pipewiresrc target-object=corvane-lumeport-source do-timestamp=true \
    ! videoconvert ! video/x-raw,format=RGB ! videorate ! video/x-raw,framerate=4/1 \
    ! multifilesink location="$work/frames/frame-%04d.rgb" >"$work/gst.log" 2>&1 &
gst=$!
pids+=($gst)

# Live frames follow once the application has set the camera up; until then
# the client sees the default screen.
found=""
seen=0
last=""
for _ in $(seq 300); do
    for frame in "$work"/frames/frame-*.rgb; do
        [ -f "$frame" ] && [ "$frame" != "$last" ] || continue
        # The newest file may still be being written.
        [ "$frame" = "$(ls "$work"/frames/frame-*.rgb | tail -n 1)" ] && continue
        seen=$((seen + 1))
        if shows_test_pattern "$frame"; then found="$frame"; break 2; fi
        # Only the last frame that did not show the pattern is kept.
        [ -n "$last" ] && rm -f "$last"
        last="$frame"
    done
    kill -0 "$gst" 2>/dev/null || fail "the GStreamer client ended early"
    app_running
    sleep 0.1
done
if [ -z "$found" ]; then
    [ -n "$last" ] && echo "live_frame: corners of the last of $seen frames: $(for p in "64 48" "960 48" "64 720" "960 720"; do
        read -r x y <<<"$p"; echo -n "($(rgb_at "$x" "$y" "$last" | xargs)) "; done)" >&2
    fail "no live frame of the camera reached the GStreamer client ($seen frames received)"
fi
listing="$("$app" --list-cameras)"
grep -qxF "ptpip://$camera  connected: Y 8, in use" <<<"$listing" || fail "--list-cameras shows: $listing"
echo "live_frame: received a live frame of the camera ($(basename "$found"))"
