#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (ASan + UBSan) and runs
# each for a bounded time, all in parallel. Exits non-zero when any target
# finds a crash, a leak, a time-out or an out-of-memory input; the input is
# left in <build>/artifacts/<target>/.
#
# Usage: scripts/fuzz.sh [--seconds N] [--build-dir DIR] [TARGET ...]
#   --seconds N     time per target (default 60)
#   --build-dir DIR build folder (default <repo>/build-fuzz)
#   TARGET          run only these targets (default: every target)
#
# The seed corpus of a target is fuzz/corpus/<target>/ and is only read;
# inputs found during a run go to <build>/corpus/<target>/ and are kept for
# the next run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds=60
build_dir="$root/build-fuzz"
selected=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --build-dir) build_dir="$2"; shift 2 ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    -*) echo "usage: $0 [--seconds N] [--build-dir DIR] [TARGET ...]" >&2; exit 2 ;;
    *) selected+=("$1"); shift ;;
  esac
done

# clang 16 or newer: older clang cannot compile std::source_location of
# the system's C++ library.
cc="$(command -v clang-16 || true)"
cxx="$(command -v clang++-16 || true)"
if [ -z "$cc" ] || [ -z "$cxx" ]; then
  echo "fuzz.sh: clang 16 is missing (apt-get install clang-16 libclang-rt-16-dev)" >&2
  exit 1
fi

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
mkdir -p "$build_dir"
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S "$root/fuzz" -B "$build_dir" "${generator[@]}" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >"$build_dir/configure.log" 2>&1 || {
    cat "$build_dir/configure.log" >&2; exit 1; }
fi
cmake --build "$build_dir" -j "$(nproc)" >"$build_dir/build.log" 2>&1 || {
  tail -n 60 "$build_dir/build.log" >&2; echo "fuzz.sh: build failed" >&2; exit 1; }

if [ ${#selected[@]} -eq 0 ]; then
  mapfile -t selected < <(grep -v '^$' "$build_dir/fuzz-targets.txt")
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
pids=()
for target in "${selected[@]}"; do
  program="$build_dir/bin/$target"
  [ -x "$program" ] || { echo "fuzz.sh: no target '$target'" >&2; exit 2; }
  seeds="$root/fuzz/corpus/$target"
  work="$build_dir/corpus/$target"
  artifacts="$build_dir/artifacts/$target"
  mkdir -p "$work" "$artifacts"
  corpora=("$work")
  [ -d "$seeds" ] && corpora+=("$seeds")
  "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "${corpora[@]}" \
    >"$build_dir/$target.log" 2>&1 &
  pids+=("$!")
done

status=0
printf '%-34s %12s %10s  %s\n' target executions exec/s result
for i in "${!selected[@]}"; do
  target="${selected[$i]}"
  result=ok
  if ! wait "${pids[$i]}"; then result="FAILED (see $build_dir/$target.log, $build_dir/artifacts/$target/)"; status=1; fi
  log="$build_dir/$target.log"
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)"
  printf '%-34s %12s %10s  %s\n' "$target" "${runs:-?}" "${rate:-?}" "$result"
done
exit "$status"
