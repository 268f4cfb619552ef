#!/bin/bash
# The WirePlumber 0.4 fragment that loads the camera's policy script, in
# this machine's WirePlumber: whatever happened to the script (missing,
# unreadable, a folder, a syntax error, an error as it loads), WirePlumber
# starts, keeps running and links a player to a sink, and its log says that
# the camera's format steering is off and why. Each case with the fragment
# as the package installs it (in the system's configuration folder) and as
# a user copied it into ~/.config/wireplumber (there the package may be
# gone as a whole). With the script as shipped, the steering is on and
# nothing is warned about. On a private PipeWire of its own, with a null
# audio sink.
#
#   wireplumber_policy_fragment_test.sh FRAGMENT_TEMPLATE SCRIPT
#
# FRAGMENT_TEMPLATE is the fragment before CMake fills in its paths. Exit 77
# (skipped) without WirePlumber 0.4.
set -u
template=$(realpath "$1")
shipped_script=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)

required_tools="pipewire wireplumber pw-cli pw-cat pw-link"
work_name=lumeport-wp-fragment
. "$here/../support/wireplumber-test-session.sh"
pipewire_pid=
wireplumber_pid=
player_pid=
stop() {
    local pid
    for pid in "$@"; do
        [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
}
cleanup() {
    stop "$player_pid" "$wireplumber_pid" "$pipewire_pid"
    rm -rf "$work"
}
trap cleanup EXIT

# Root reads a file of mode 000 all the same: as root, WirePlumber runs
# without the capabilities that override file permissions.
unprivileged=()
can_deny_reading=1
if [ "$(id -u)" = 0 ]; then
    unprivileged=(setpriv --bounding-set=-dac_override,-dac_read_search)
    "${unprivileged[@]}" true 2>/dev/null || { unprivileged=(); can_deny_reading=0; }
fi

# Five seconds of silence, 8 kHz mono, as a WAV file.
silence=$work/silence.wav
{
    printf 'RIFF\xa4\x38\x01\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x40\x1f\x00\x00\x80\x3e\x00\x00'
    printf '\x02\x00\x10\x00data\x80\x38\x01\x00'
    head -c 80000 /dev/zero
} >"$silence"

# The script in the state of each case, at the package's place for it.
make_script() {
    local state=$1 path=$2
    mkdir -p "$(dirname "$path")"
    case "$state" in
    missing) ;;
    unreadable) echo '-- a script nobody may read' >"$path" && chmod 000 "$path" ;;
    folder) mkdir "$path" ;;
    syntax) echo 'local broken = = 1' >"$path" ;;
    raises) echo 'error ("lumeport test: the script fails as it loads")' >"$path" ;;
    shipped) cp "$shipped_script" "$path" ;;
    esac
}

# Starts WirePlumber on the configuration of the case, plays the silence
# and stops both again; status 0 when WirePlumber served, linked the
# player to the sink and still ran then. The log is left in $log.
log=
run_case() {
    local placement=$1 state=$2
    local case_dir=$work/$placement-$state
    local system=$case_dir/system package=$case_dir/package user=$case_dir/user
    local fragment=$system/policy.lua.d/60-corvane-lumeport.lua script=$package/camera-format-streams.lua
    mkdir -p "$user" "$system/policy.lua.d"
    sed -e "s|@LUMEPORT_WIREPLUMBER_SCRIPT@|$script|" -e "s|@LUMEPORT_WIREPLUMBER_FRAGMENT@|$fragment|" \
        "$template" >"$fragment"
    make_script "$state" "$script"
    local config
    if [ "$placement" = system ]; then
        # The system's own configuration, with the fragment the package installs.
        cp -r /usr/share/wireplumber/. "$system"
        config=(env WIREPLUMBER_CONFIG_DIR="$system")
    else
        mkdir -p "$user/wireplumber/policy.lua.d"
        cp "$fragment" "$user/wireplumber/policy.lua.d/"
        # Read from the user's folder, beside the machine's own configuration.
        config=(env XDG_CONFIG_HOME="$user")
        # A script missing there is a package removed with its files.
        [ "$state" = missing ] && rm -f "$fragment"
    fi
    # A PipeWire of the case's own: a sink a WirePlumber before has set up
    # keeps no ports for the next one.
    pipewire >"$case_dir/pipewire.log" 2>&1 &
    pipewire_pid=$!
    wait_for 100 '[ -S "$work/pipewire-0" ] && timeout 5 pw-cli info 0 >/dev/null 2>&1' &&
        timeout 5 pw-cli create-node adapter '{ factory.name = support.null-audio-sink
            node.name = lumeport-test-sink media.class = Audio/Sink object.linger = true
            audio.position = [ FL FR ] }' >/dev/null ||
        { echo "FAIL: PipeWire with a null audio sink did not start"; cat "$case_dir/pipewire.log"; exit 1; }
    log=$case_dir/wireplumber.log
    # The shipped script's note that the steering is on is an info message.
    local level=3
    [ "$state" = shipped ] && level=4
    HOME=$user WIREPLUMBER_DEBUG=$level "${unprivileged[@]}" "${config[@]}" \
        wireplumber >"$log" 2>&1 &
    wireplumber_pid=$!
    local status=1
    if wait_for 100 '! kill -0 $wireplumber_pid 2>/dev/null ||
                    timeout 5 pw-cli ls Metadata 2>/dev/null | grep -q "metadata.name = \"default\""' &&
        kill -0 "$wireplumber_pid" 2>/dev/null; then
        pw-cat --playback -P '{ node.name = lumeport-test-player }' "$silence" >/dev/null 2>&1 &
        player_pid=$!
        if wait_for 100 'timeout 5 pw-link -l 2>/dev/null | grep -A1 "^lumeport-test-player:" | grep -q "|-> lumeport-test-sink:"'; then
            sleep 0.5
            kill -0 "$wireplumber_pid" 2>/dev/null && status=0
        fi
        stop "$player_pid"
        player_pid=
    fi
    stop "$wireplumber_pid" "$pipewire_pid"
    wireplumber_pid=
    pipewire_pid=
    rm -rf "$work/state" && mkdir "$work/state"
    return $status
}

failures=0
fail() {
    echo "FAIL  $1; WirePlumber's log:"
    sed 's/^/      /' "$log"
    failures=$((failures + 1))
}
off="camera format steering is off"
# Each state of the script, and what the warning gives as the reason.
cases=(
    "missing|No such file or directory"
    "unreadable|Permission denied"
    "folder|cannot read"
    "syntax|unexpected symbol"
    "raises|the script fails as it loads"
)
for placement in system user; do
    for entry in "${cases[@]}"; do
        state=${entry%%|*}
        reason=${entry#*|}
        what="$state script, fragment in the $placement configuration"
        if [ "$state" = unreadable ] && [ "$can_deny_reading" = 0 ]; then
            echo "skip  $what: root cannot drop its file capabilities here"
            continue
        fi
        if ! run_case "$placement" "$state"; then
            fail "$what: WirePlumber did not keep running and link the player"
        elif ! grep "$off" "$log" | grep -qF "$reason"; then
            fail "$what: no warning that the steering is off because of '$reason'"
        else
            echo "ok    $what: WirePlumber links the player, and warns: $(grep -m1 "$off" "$log")"
        fi
    done
    what="shipped script, fragment in the $placement configuration"
    if ! run_case "$placement" shipped; then
        fail "$what: WirePlumber did not keep running and link the player"
    elif grep -qiE "$off|steering disabled" "$log" || ! grep -q "camera format steering on" "$log"; then
        fail "$what: the steering did not load cleanly"
    else
        echo "ok    $what: the steering is on"
    fi
done
exit $((failures > 0))
