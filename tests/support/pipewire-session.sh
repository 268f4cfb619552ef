#!/bin/bash
# Runs a command inside a private PipeWire + WirePlumber session.
#
#   tests/support/pipewire-session.sh <command> [args...]
#
# Starts a D-Bus session (dbus-run-session), a fresh XDG_RUNTIME_DIR with
# PipeWire and WirePlumber in it, waits until the session manager is
# serving, runs the command with the environment pointing at that session,
# stops everything again and exits with the command's status. Works as root
# without a desktop (CI). Daemon logs go to $LUMEPORT_PIPEWIRE_LOG_DIR when
# set, otherwise they are dropped with the temporary folder.
set -u

if [ $# -eq 0 ]; then
    echo "usage: $0 <command> [args...]" >&2
    exit 2
fi

# First pass: re-enter under a private D-Bus session bus.
if [ -z "${LUMEPORT_PIPEWIRE_SESSION_BUS:-}" ]; then
    if ! command -v dbus-run-session >/dev/null; then
        echo "pipewire-session: dbus-run-session is missing (package dbus-daemon)" >&2
        exit 127
    fi
    exec env LUMEPORT_PIPEWIRE_SESSION_BUS=1 dbus-run-session -- "$0" "$@"
fi
unset LUMEPORT_PIPEWIRE_SESSION_BUS

for tool in pipewire wireplumber pw-cli; do
    if ! command -v "$tool" >/dev/null; then
        echo "pipewire-session: $tool is missing (packages pipewire, pipewire-bin, wireplumber)" >&2
        exit 127
    fi
done

runtime_dir=$(mktemp -d "${TMPDIR:-/tmp}/lumeport-pipewire.XXXXXX") || exit 1
chmod 700 "$runtime_dir"
log_dir=${LUMEPORT_PIPEWIRE_LOG_DIR:-$runtime_dir}
mkdir -p "$log_dir" "$runtime_dir/state"

export XDG_RUNTIME_DIR=$runtime_dir
export PIPEWIRE_RUNTIME_DIR=$runtime_dir
export XDG_STATE_HOME=$runtime_dir/state
unset PIPEWIRE_REMOTE PIPEWIRE_CORE

pipewire_pid=
wireplumber_pid=
stop_daemons() {
    [ -n "$wireplumber_pid" ] && kill "$wireplumber_pid" 2>/dev/null && wait "$wireplumber_pid" 2>/dev/null
    [ -n "$pipewire_pid" ] && kill "$pipewire_pid" 2>/dev/null && wait "$pipewire_pid" 2>/dev/null
    wireplumber_pid=
    pipewire_pid=
}
cleanup() {
    stop_daemons
    rm -rf "$runtime_dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

. "$(dirname "$0")/wait-for.sh"

pipewire >"$log_dir/pipewire.log" 2>&1 &
pipewire_pid=$!
if ! wait_for 100 '[ -S "$runtime_dir/pipewire-0" ] && pw-cli info 0 >/dev/null 2>&1'; then
    echo "pipewire-session: PipeWire did not start; its log:" >&2
    cat "$log_dir/pipewire.log" >&2
    exit 1
fi

# The virtual camera's policy script from the source tree, loaded by the
# configuration fragment the package installs. A copy of this script run
# beside an installed package has no source tree: WirePlumber then reads
# the installed fragment.
config_dir=$runtime_dir/config
mkdir -p "$config_dir"
source_files="$(dirname "$0")/../../src/platform/pipewire/extension/wireplumber"
if [ -d "$source_files" ]; then
    wireplumber_files=$(cd "$source_files" && pwd) || exit 1
    fragment=$config_dir/wireplumber/policy.lua.d/60-corvane-lumeport.lua
    mkdir -p "$config_dir/wireplumber/policy.lua.d"
    sed -e "s|@LUMEPORT_WIREPLUMBER_SCRIPT@|$wireplumber_files/camera-format-streams.lua|" \
        -e "s|@LUMEPORT_WIREPLUMBER_FRAGMENT@|$fragment|" \
        "$wireplumber_files/60-corvane-lumeport.lua.in" >"$fragment"
fi
# The rule that keeps the camera's own V4L2 device out of the camera list,
# as the package installs it.
v4l2_rule="$(dirname "$0")/../../resources/packaging/wireplumber/60-corvane-lumeport-v4l2.lua"
if [ -f "$v4l2_rule" ]; then
    mkdir -p "$config_dir/wireplumber/main.lua.d"
    cp "$v4l2_rule" "$config_dir/wireplumber/main.lua.d/"
fi
# Sessions the tests start of their own take the same configuration.
export LUMEPORT_WIREPLUMBER_CONFIG_HOME=$config_dir
XDG_CONFIG_HOME=$config_dir wireplumber >"$log_dir/wireplumber.log" 2>&1 &
wireplumber_pid=$!
# WirePlumber is serving once it has exported its default metadata.
if ! wait_for 100 'pw-cli ls Metadata 2>/dev/null | grep -q "metadata.name = \"default\""'; then
    echo "pipewire-session: WirePlumber did not start; its log:" >&2
    cat "$log_dir/wireplumber.log" >&2
    exit 1
fi

"$@"
status=$?
exit $status
