#!/bin/bash
# corvane-lumeport --picture-fit stores "fit" or "fill" in the shared
# settings, refuses anything else without touching them, and says so when
# the settings folder cannot be written.
#
#   picture_fit_command_test.sh APP
set -u
app="$1"
home=$(mktemp -d)
trap 'chmod -R u+w "$home"; rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/config" QT_QPA_PLATFORM=offscreen
settings="$XDG_CONFIG_HOME/group.com.corvane.lumeport/settings.json"
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
stored() { python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["values"].get("pictureFit", ""))' "$settings"; }

for fit in fill fit; do
    out=$("$app" --picture-fit "$fit" 2>&1)
    status=$?
    [ "$status" -eq 0 ] || fail "--picture-fit $fit ended with $status: $out"
    [ "$(stored)" = "$fit" ] || fail "--picture-fit $fit stored '$(stored)'"
done

for bad in "--picture-fit wide" "--picture-fit" "--picture-fit fill --status"; do
    # shellcheck disable=SC2086
    out=$("$app" $bad 2>&1)
    status=$?
    [ "$status" -eq 2 ] || fail "'$bad' ended with $status, not 2: $out"
    [ "$(stored)" = "fit" ] || fail "'$bad' changed the setting to '$(stored)'"
done

# A folder nobody may write (root writes anyway: checked only as a user).
if [ "$(id -u)" != 0 ]; then
    chmod a-w "$(dirname "$settings")"
    out=$("$app" --picture-fit fill 2>&1)
    status=$?
    [ "$status" -eq 1 ] || fail "an unwritable settings folder: status $status: $out"
    grep -q "could not be written" <<<"$out" || fail "an unwritable settings folder: '$out'"
fi

[ "$failures" -eq 0 ] && echo "PASS: --picture-fit"
exit $((failures > 0))
