#!/bin/bash
# Every program of the product answers --version with "PROGRAM VERSION" and
# --help with its usage on standard output, both with status 0, and without
# touching a camera, PipeWire or the settings.
#
#   version_and_help_test.sh VERSION PROGRAM...
set -u
version="$1"
shift
export QT_QPA_PLATFORM=offscreen
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
for program in "$@"; do
    name=$(basename "$program")
    out=$("$program" --version 2>&1)
    status=$?
    [ "$status" -eq 0 ] || fail "$name --version ended with $status"
    [ "$out" = "$name $version" ] || fail "$name --version printed '$out', expected '$name $version'"

    out=$("$program" --help 2>/dev/null)
    status=$?
    [ "$status" -eq 0 ] || fail "$name --help ended with $status"
    grep -qi "usage" <<<"$out" || fail "$name --help printed no usage: '$out'"
    grep -q -- "--version" <<<"$out" || fail "$name --help does not mention --version"
done
[ "$failures" -eq 0 ] && echo "PASS: $# programs"
exit $((failures > 0))
