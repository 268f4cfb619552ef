#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
# Usage: scripts/test.sh [--sanitize | --tsan]
#   --sanitize: every test on the AddressSanitizer + UndefinedBehaviorSanitizer build
#   --tsan:     the suites that exercise threads (camera, stream, extension, settings, V4L2 output)
#               on the ThreadSanitizer build; any report fails
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
sanitize_flag=""
for arg in "$@"; do
  case "$arg" in
    --sanitize) sanitize_flag="--sanitize" ;;
    --tsan) sanitize_flag="--tsan" ;;
    *) echo "usage: $0 [--sanitize | --tsan]" >&2; exit 2 ;;
  esac
done

"$root/scripts/install-deps.sh"

if [ "$sanitize_flag" = "--tsan" ]; then
  # Only the threaded suites (and the programs they start) are built.
  build_dir="$("$root/scripts/build.sh" --tsan --target camera_tests --target stream_manager_tests \
    --target extension_logic_tests --target extension_backend_tests --target virtual_camera_pipewire_tests \
    --target app_settings_tests --target app_settings_file_tests --target v4l2loopback_tests \
    --target reader_outputs_pipewire_tests)"
  export LUMEPORT_REQUIRE_PIPEWIRE=1
  export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
  # One label per test (a second one would drop the test's resource lock):
  # the virtual camera's own suites carry "pipewire" and are picked by name.
  # The burst of 500 clients tests what the camera holds, not its threads;
  # under this build the server's messages outrun it.
  status=0
  "$root/tests/support/pipewire-session.sh" \
    ctest --test-dir "$build_dir" -L threads --output-on-failure -j "$(nproc)" --timeout 600 || status=$?
  "$root/tests/support/pipewire-session.sh" \
    ctest --test-dir "$build_dir" -L pipewire -R '^(VirtualCamera|ReaderOutputs)' -E 'ABurstOfClients' \
    --output-on-failure --timeout 600 || status=$?
  exit "$status"
fi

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
