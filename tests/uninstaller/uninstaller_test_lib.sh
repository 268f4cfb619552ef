# Shared by the shell tests of the staged uninstaller (sourced, not run).
# Sets up a temporary settings folder and runtime folder, stops what the
# test started when it exits, and starts an uninstaller that shows its window.
#   work            the test's temporary folder
#   running         the uninstaller start_uninstaller started last (killed at exit)
#   fail MESSAGE    says what failed (with the last uninstaller's log) and exits 1

work=$(mktemp -d "${TMPDIR:-/tmp}/lumeport-uninstaller-test.XXXXXX") || exit 1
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

# start_uninstaller UNINSTALLER SNAPSHOTS: starts it in the background with its
# window pictures going to SNAPSHOTS and waits until it shows its window.
start_uninstaller() {
    "$1" --snapshots "$2" 2>"$work/uninstaller.log" &
    running=$!
    for _ in $(seq 100); do
        [ -e "$2/01-confirm.png" ] && return 0
        sleep 0.1
    done
    fail "the uninstaller shows no window"
}
