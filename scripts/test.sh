#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
# Usage: scripts/test.sh [--sanitize]   (--sanitize: AddressSanitizer + UndefinedBehaviorSanitizer build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
sanitize_flag=""
for arg in "$@"; do
  case "$arg" in
    --sanitize) sanitize_flag="--sanitize" ;;
    *) echo "usage: $0 [--sanitize]" >&2; exit 2 ;;
  esac
done

"$root/scripts/install-deps.sh"
# The build's progress shows on standard error; standard output is the build folder.
build_dir="$("$root/scripts/build.sh" $sanitize_flag)"

export LUMEPORT_REQUIRE_PIPEWIRE=1
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

status=0
if [ -z "$sanitize_flag" ]; then
  # The programs once more with link-time optimization: a type that two
  # translation units define differently fails this build.
  "$root/scripts/build.sh" --lto >/dev/null || status=$?
fi
if [ -x "$root/scripts/fuzz.sh" ]; then
  "$root/scripts/fuzz.sh" --seconds 20 || status=$?
fi

ctest_cmd=(ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" --timeout 300)
if [ -x "$root/tests/support/pipewire-session.sh" ]; then
  "$root/tests/support/pipewire-session.sh" "${ctest_cmd[@]}" || status=$?
else
  "${ctest_cmd[@]}" || status=$?
fi
exit "$status"
