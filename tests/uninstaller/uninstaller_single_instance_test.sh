#!/bin/bash
# A second uninstaller started while one runs quits during launch, shows no
# window and leaves the running one's deactivation request in place.
#   uninstaller_single_instance_test.sh UNINSTALLER SETTINGS_TOOL
set -u
uninstaller="$1"
settings_tool="$2"

work=$(mktemp -d "${TMPDIR:-/tmp}/lumeport-uninstaller-instance.XXXXXX") || exit 1
first=""
cleanup() {
    [ -n "$first" ] && kill "$first" 2>/dev/null && wait "$first" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

"$uninstaller" --snapshots "$work/first" 2>"$work/first.log" &
first=$!
for _ in $(seq 100); do
    [ -e "$work/first/01-confirm.png" ] && break
    sleep 0.1
done
[ -e "$work/first/01-confirm.png" ] || fail "the first uninstaller shows no window"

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
