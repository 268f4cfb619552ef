#!/bin/bash
# Runs scripts/demo.sh against a build and checks its verdict.
#
#   demo_test.sh BUILD_DIR passes     the demo succeeds with live frames
#   demo_test.sh BUILD_DIR quitting   with an application that quits at once
#                                     the demo fails and says so
set -u
build="$1"
mode="$2"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
out=$(mktemp -d "${TMPDIR:-/tmp}/lumeport-demo-test.XXXXXX") || exit 1
trap 'rm -rf "$out"' EXIT
export LUMEPORT_DEMO_BUILD="$build" QT_QPA_PLATFORM=offscreen
app="$build/stage/corvane-lumeport/bin/corvane-lumeport"

case "$mode" in
    passes)
        "$root/scripts/demo.sh" "$out/frames" >"$out/demo.log" 2>&1
        status=$?
        cat "$out/demo.log"
        [ "$status" -eq 0 ] || { echo "FAIL: the demo ended with $status"; exit 1; }
        grep -q "live frames of the camera; the application still runs" "$out/demo.log" ||
            { echo "FAIL: the demo did not report live frames"; exit 1; }
        grep -q "screen: *live camera frames" "$out/demo.log" ||
            { echo "FAIL: the demo did not show the application's status"; exit 1; }
        ;;
    quitting)
        LUMEPORT_REAL_APP="$app" LUMEPORT_DEMO_APP="$here/quitting_app.sh" \
            "$root/scripts/demo.sh" "$out/frames" >"$out/demo.log" 2>&1
        status=$?
        cat "$out/demo.log"
        [ "$status" -ne 0 ] || { echo "FAIL: the demo succeeded although the application quit at once"; exit 1; }
        grep -q "demo: FAILED: the application ended with status 0" "$out/demo.log" ||
            { echo "FAIL: the demo did not say that the application ended"; exit 1; }
        ;;
    *) echo "usage: $0 BUILD_DIR passes|quitting" >&2; exit 2 ;;
esac
echo "PASS"
