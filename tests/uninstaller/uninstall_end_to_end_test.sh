#!/bin/bash
# The whole uninstall on a private PipeWire session (run it through
# tests/support/pipewire-session.sh): with the camera extension active, the
# uninstaller runs offscreen with OK pressed; it runs uninstall.sh,
# launches the staged background application with the request raised, the
# application deactivates the extension and reports success, the uninstaller
# runs remove.sh and shows the completed state.
#
#   uninstall_end_to_end_test.sh STAGE APP_EXECUTABLE SETTINGS_TOOL PICTURES
#
# STAGE holds the staged bundles. The uninstaller runs from a copy of them
# in a temporary prefix, so remove.sh removes the copy, never the build's
# own stage. Pictures of each state the window showed go to PICTURES.
# Exits 77 (skipped) while the background application is not built.
set -u
stage="$1"
app_executable="$2"
settings_tool="$3"
pictures="$4"

if [ ! -x "$app_executable" ]; then
    echo "SKIP: the background application is not built ($app_executable)"
    exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/lumeport-uninstall-e2e.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" QT_QPA_PLATFORM=offscreen

fail() {
    echo "FAIL: $*" >&2
    "$settings_tool" show >&2
    # The background application quits at launch while another program of
    # its bundle runs; such programs would explain a missing answer.
    echo "--- programs of the application bundles now running:" >&2
    ps -eo pid,args | grep -F "/corvane-lumeport/" | grep -v grep >&2
    for log in "$work"/*.log; do
        [ -f "$log" ] && { echo "--- $log"; tail -n 40 "$log"; } >&2
    done
    exit 1
}

prefix="$work/prefix"
mkdir -p "$prefix"
cp -a "$stage/corvane-lumeport" "$stage/corvane-lumeport-uninstaller" "$prefix/" || fail "cannot copy the stage"
uninstaller="$prefix/corvane-lumeport-uninstaller/bin/corvane-lumeport-uninstaller"

# The extension installed and running, as after a normal first start.
timeout 60 "$app_executable" --activate-extension >"$work/activate.log" 2>&1 ||
    fail "the extension could not be activated"
installed="$XDG_DATA_HOME/corvane-lumeport/systemextensions"
[ -n "$(ls -A "$installed" 2>/dev/null)" ] || fail "no installed extension in $installed"

timeout 120 "$uninstaller" --press-ok --snapshots "$work/pictures" >"$work/uninstaller.log" 2>&1
status=$?
mkdir -p "$pictures" && cp "$work"/pictures/*.png "$pictures/" 2>/dev/null
[ "$status" -eq 0 ] || fail "the uninstaller ended with $status"

states=$(cd "$work/pictures" && ls *.png | sed -e 's/^[0-9]*-//' -e 's/\.png$//' | tr '\n' ' ')
[ "$states" = "confirm uninstalling completed " ] || fail "the window showed: $states"
[ -z "$(ls -A "$installed" 2>/dev/null)" ] || fail "the extension is still installed: $(ls "$installed")"
[ ! -e "$prefix" ] || fail "remove.sh left $(ls -A "$prefix")"
"$settings_tool" show | grep -q "isDeactivate = false" || fail "the request was not cleared"
"$settings_tool" show | grep -q "deactivateStatus = 0" || fail "the status was not cleared"
echo "PASS"
