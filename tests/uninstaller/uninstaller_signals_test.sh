#!/bin/bash
# SIGTERM, SIGINT and SIGHUP end a running uninstaller the way quitting
# does: the shared suite is emptied, so no later start of the background
# application finds a deactivation request left behind.
#   uninstaller_signals_test.sh UNINSTALLER SETTINGS_TOOL
set -u
uninstaller="$1"
settings_tool="$2"

work=$(mktemp -d "${TMPDIR:-/tmp}/lumeport-uninstaller-signals.XXXXXX") || exit 1
running=""
cleanup() {
    [ -n "$running" ] && kill -KILL "$running" 2>/dev/null && wait "$running" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

fail() {
    echo "FAIL: $*" >&2
    [ -f "$work/uninstaller.log" ] && sed 's/^/    /' "$work/uninstaller.log" >&2
    exit 1
}

for signal in TERM INT HUP; do
    rm -rf "$work/shots"
    "$uninstaller" --snapshots "$work/shots" 2>"$work/uninstaller.log" &
    running=$!
    for _ in $(seq 100); do
        [ -e "$work/shots/01-confirm.png" ] && break
        sleep 0.1
    done
    [ -e "$work/shots/01-confirm.png" ] || fail "SIG$signal: the uninstaller shows no window"
    # As when the uninstaller waits for the background application's answer.
    "$settings_tool" raise || fail "cannot raise the request"
    "$settings_tool" show | grep -q "isDeactivate = true" || fail "the request is not raised"

    kill -"$signal" "$running"
    ended=""
    for _ in $(seq 100); do
        kill -0 "$running" 2>/dev/null || { ended=1; break; }
        sleep 0.1
    done
    [ -n "$ended" ] || fail "SIG$signal: the uninstaller did not end"
    wait "$running"
    status=$?
    running=""
    number=$(kill -l "$signal")
    [ "$status" -eq $((128 + number)) ] || fail "SIG$signal: exit status $status, not the orderly $((128 + number))"
    "$settings_tool" show | grep -q "isDeactivate = false" || fail "SIG$signal: the request was left raised"
done
echo "PASS"
