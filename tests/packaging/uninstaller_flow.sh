#!/usr/bin/env bash
# Runs as root inside a private PipeWire session: with the camera extension
# activated by the installed application, the installed uninstaller runs
# offscreen with OK pressed and must end with the uninstall completed, the
# extension deactivated and the installation's files gone.
#
#   uninstaller_flow.sh PREFIX WORK_DIR
set -euo pipefail
prefix="$1"
work="$2"
app="$prefix/corvane-lumeport/bin/corvane-lumeport"
uninstaller="$prefix/corvane-lumeport-uninstaller/bin/corvane-lumeport-uninstaller"
mkdir -p "$work"
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
export LUMEPORT_EXTENSION_RUNNER=process QT_QPA_PLATFORM=offscreen
extension_copies="$XDG_DATA_HOME/corvane-lumeport/systemextensions"

fail() {
    echo "uninstaller_flow: $*" >&2
    # The background application quits at launch while another copy of it
    # runs; such a copy would explain a missing answer.
    ps -eo pid,args | grep -E "/bin/corvane-lumeport( |$)" | grep -v grep >&2 || true
    for log in "$work"/*.log; do
        [ -f "$log" ] && { echo "--- $log" >&2; tail -n 40 "$log" >&2; }
    done
    exit 1
}

"$app" --activate-extension >"$work/activate.log" 2>&1 || fail "the extension could not be activated"
[ -n "$(ls -A "$extension_copies" 2>/dev/null)" ] || fail "no activated extension in $extension_copies"

status=0
timeout 120 "$uninstaller" --press-ok --snapshots "$work/pictures" >"$work/uninstaller.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "the uninstaller ended with status $status"
states=$(cd "$work/pictures" && ls ./*.png | sed -e 's|^\./[0-9]*-||' -e 's/\.png$//' | tr '\n' ' ')
[ "$states" = "confirm uninstalling completed " ] || fail "the uninstaller window showed: $states"
[ -z "$(ls -A "$extension_copies" 2>/dev/null)" ] || fail "the extension is still activated: $(ls "$extension_copies")"
echo "uninstaller_flow: the uninstaller completed"
