#!/bin/bash
# SIGTERM, SIGINT and SIGHUP end a running uninstaller the way quitting
# does: the shared suite is emptied, so no later start of the background
# application finds a deactivation request left behind.
#   uninstaller_signals_test.sh UNINSTALLER SETTINGS_TOOL
set -u
uninstaller="$1"
settings_tool="$2"
. "$(dirname "$0")/uninstaller_test_lib.sh"

for signal in TERM INT HUP; do
    rm -rf "$work/shots"
    start_uninstaller "$uninstaller" "$work/shots"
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
    running=""
    "$settings_tool" show | grep -q "isDeactivate = false" || fail "SIG$signal: the request was left raised"
done
echo "PASS"
