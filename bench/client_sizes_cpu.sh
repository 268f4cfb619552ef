#!/bin/bash
# The camera extension's CPU time per frame for a client of each size and
# pixel format, the native size beside the scaled ones: the test feeder
# sends live pictures into the sink, one GStreamer client at a time takes
# frames forced to a size, format and rate; the extension's CPU time (from
# /proc) over the frames the client received. Sizes are measured in turn,
# round after round, so that a noisy machine weighs on all alike. Run it
# inside a private session:
#
#   tests/support/pipewire-session.sh bench/client_sizes_cpu.sh [BUILD_DIR] [ROUNDS]
set -u
build=${1:-build}
rounds=${2:-3}
bin=$build/test-bundle/bin
frames=300
ticks=$(getconf CLK_TCK)

"$bin/lumeport-camera-extension-for-tests" >/dev/null 2>&1 &
extension=$!
"$build/bin/lumeport-test-feeder" corvane-lumeport-sink >/dev/null 2>&1 &
feeder=$!
trap 'kill $feeder $extension 2>/dev/null; wait 2>/dev/null' EXIT
sleep 2

# The extension supervises itself: its worker is the child that serves.
worker=$(pgrep -P "$extension" | head -n 1)
worker=${worker:-$extension}
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$worker/stat"; }

printf '%-6s %-10s %6s %12s\n' format size round 'ms/frame'
for round in $(seq 1 "$rounds"); do
    for format in ARGB YUY2 NV12; do
        for size in 1024x768 1280x720 640x480; do
            width=${size%x*} height=${size#*x}
            caps="video/x-raw,format=$format,width=$width,height=$height,framerate=60/1"
            # The first frames settle the link; the measured ones follow.
            gst-launch-1.0 -q pipewiresrc target-object=corvane-lumeport-source num-buffers=$((frames + 30)) \
                ! "$caps" ! fakesink >/dev/null 2>&1 &
            client=$!
            sleep 0.5
            before=$(cpu_ticks)
            wait "$client"
            after=$(cpu_ticks)
            awk -v f="$format" -v s="$size" -v r="$round" -v t=$((after - before)) -v hz="$ticks" -v n="$frames" \
                'BEGIN { printf "%-6s %-10s %6d %12.3f\n", f, s, r, t * 1000 / hz / n }'
        done
    done
done
