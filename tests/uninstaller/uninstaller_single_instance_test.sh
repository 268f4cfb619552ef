#!/bin/bash
# A second uninstaller started while one runs quits during launch, shows no
# window and leaves the running one's deactivation request in place.
#   uninstaller_single_instance_test.sh UNINSTALLER SETTINGS_TOOL
set -u
uninstaller="$1"
settings_tool="$2"
. "$(dirname "$0")/uninstaller_test_lib.sh"

start_uninstaller "$uninstaller" "$work/first"
first=$running

"$settings_tool" raise || fail "cannot raise the request"
timeout 20 "$uninstaller" --snapshots "$work/second" 2>"$work/second.log"
status=$?
[ "$status" -eq 0 ] || fail "the second uninstaller ended with $status"
[ ! -e "$work/second" ] || fail "the second uninstaller showed a window"
grep -q "the uninstaller is already running; this copy ends" "$work/second.log" ||
    fail "the second uninstaller did not say why it ended: $(cat "$work/second.log")"
kill -0 "$first" 2>/dev/null || fail "the first uninstaller did not survive"
"$settings_tool" show | grep -q "isDeactivate = true" || fail "the second uninstaller cleared the request"
echo "PASS"
