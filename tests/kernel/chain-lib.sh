# Sourced by the test bed's guest cases that run the product's chain, once
# inside their private PipeWire session: the programs of the build, a work
# folder of the case's own and the environment that keeps the chain's
# installation, settings and instance in it, and the cleanup of what the
# case started.
#
#   chain_begin NAME     sets app, kinds, build, work (/tmp/NAME.XXXXXX),
#                        out, figures, extension_copies and the environment;
#                        pids+=(PID) ends PID at exit, as do the extension's
#                        processes; a case may define chain_cleanup, which
#                        runs once they are told to end
#   step TEXT            a progress line, "NAME: TEXT"
#   figure TEXT          a measured figure, also into $figures
#   now_ms               milliseconds of the wall clock
#   status_of            what `corvane-lumeport --status` says (nothing
#                        when no instance runs)
#   start_ptpip_camera   the PTP/IP camera simulator (a "Y 8") on loopback;
#                        sets camera (HOST:PORT)

chain_begin() {
    chain_name=$1
    build=${LUMEPORT_BUILD:?the build folder}
    out=${LUMEPORT_TESTBED_OUT:-/tmp}
    figures=$out/figures.txt
    app=$build/stage/corvane-lumeport/bin/corvane-lumeport
    kinds=$build/bin/lumeport-yuyv-frame-kinds
    work=$(mktemp -d "/tmp/$chain_name.XXXXXX")
    . "$(dirname "${BASH_SOURCE[0]}")/../support/processes.sh"
    export PIPEWIRE_RUNTIME_DIR=${PIPEWIRE_RUNTIME_DIR:-$XDG_RUNTIME_DIR}
    export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
    export LUMEPORT_EXTENSION_RUNNER=process
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    extension_copies=$XDG_DATA_HOME/corvane-lumeport/systemextensions
    pids=()
    trap chain_end EXIT
}

chain_end() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in $(processes_under "$extension_copies"); do kill "$pid" 2>/dev/null || true; done
    if declare -F chain_cleanup >/dev/null; then chain_cleanup; fi
    wait 2>/dev/null || true
}

step() { echo "$chain_name: $*"; }
figure() { echo "$*" | tee -a "$figures"; }
now_ms() { date +%s%3N; }
status_of() { "$app" --status 2>/dev/null || true; }

start_ptpip_camera() {
    "$build/bin/lumeport-camera-sim" --model "Y 8" --port 0 --log "$work/camera.log" \
        >"$work/sim.out" 2>"$work/sim.err" &
    pids+=($!)
    wait_for 100 'grep -q "^listening on" "$work/sim.out"' || { cat "$work/sim.err"; fail "the camera simulator did not start"; }
    camera=$(sed -n 's/^listening on \(.*\)$/\1/p' "$work/sim.out")
}
