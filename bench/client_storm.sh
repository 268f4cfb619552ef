#!/bin/bash
# The camera extension through a storm of video clients: a burst of capture
# streams (lumeport-capture-storm, each on a connection of its own) arrives,
# holds for a few seconds and leaves at once; then one new client must get a
# frame. For each round: the extension's open descriptors and resident
# memory before the storm, the most seen during it, four seconds after the
# new client, how many of the storm's streams got a frame, how long the new
# client waited for its first one (from the storm's end) and whether the
# extension restarted itself. Run it inside a private session:
#
#   tests/support/pipewire-session.sh bench/client_storm.sh [BUILD_DIR] [ROUNDS] [STREAMS] [--abrupt]
set -u
build=${1:-build}
rounds=${2:-3}
streams=${3:-500}
abrupt=${4:-}
bin=$build/test-bundle/bin
storm=$build/bin/lumeport-capture-storm
source_node=corvane-lumeport-source

"$bin/lumeport-camera-extension-for-tests" >/dev/null 2>&1 &
extension=$!
sampler=
trap 'kill $sampler $extension 2>/dev/null; wait 2>/dev/null' EXIT
sleep 2

# The extension supervises itself: its worker is the child that serves,
# started afresh when it restarts.
worker() { pgrep -P "$extension" | head -n 1; }
descriptors() { ls "/proc/$(worker)/fd" 2>/dev/null | wc -l; }
rss_mb() { awk '/^VmRSS/ { printf "%.0f", $2 / 1024 }' "/proc/$(worker)/status" 2>/dev/null; }

printf '%5s %7s %7s %7s %7s %7s %7s %11s %8s %9s\n' round fd.pre fd.max fd.post MB.pre MB.max MB.post streamed next.ms restarted
for round in $(seq 1 "$rounds"); do
    fd_before=$(descriptors) rss_before=$(rss_mb)
    peaks=$(mktemp)
    (
        fd_max=0 rss_max=0
        while :; do
            fd=$(descriptors) rss=$(rss_mb)
            [ "${fd:-0}" -gt "$fd_max" ] && fd_max=$fd
            [ "${rss:-0}" -gt "$rss_max" ] && rss_max=$rss
            echo "$fd_max $rss_max" >"$peaks"
            sleep 0.2
        done
    ) &
    sampler=$!
    first_worker=$(worker)
    streamed=$("$storm" "$source_node" --streams "$streams" --seconds 5 $abrupt 2>/dev/null)
    # The next client, right after the storm, timed to its first frame.
    started=$(date +%s%N)
    if "$storm" "$source_node" --streams 1 --seconds 30 >/dev/null 2>&1; then
        next_ms=$((($(date +%s%N) - started) / 1000000))
    else
        next_ms=none
    fi
    sleep 4
    kill "$sampler" 2>/dev/null
    wait "$sampler" 2>/dev/null
    sampler=
    read -r fd_max rss_max <"$peaks"
    rm -f "$peaks"
    restarted=no
    [ "$(worker)" != "$first_worker" ] && restarted=yes
    streamed=${streamed#streamed }
    printf '%5d %7d %7d %7d %7d %7d %7d %11s %8s %9s\n' "$round" "$fd_before" "$fd_max" "$(descriptors)" \
        "$rss_before" "$rss_max" "$(rss_mb)" "${streamed// of /\/}" "$next_ms" "$restarted"
done
