#!/usr/bin/env bash
# Configures and builds the project.
#
#   scripts/build.sh [--sanitize] [--target TARGET]... [BUILD_DIR]
#
# Configure and build output (the build's progress) goes to standard error,
# so it shows while a caller captures standard output, which receives only
# the build folder, on its last line: build_dir="$(scripts/build.sh)".
# Without --target everything is built (programs, tests, benchmarks).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
sanitize=OFF
build_dir=""
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) sanitize=ON ;;
    --target)
      [ $# -ge 2 ] || { echo "build.sh: --target needs a target name" >&2; exit 2; }
      targets+=(--target "$2")
      shift ;;
    *) build_dir="$1" ;;
  esac
  shift
done
if [ -z "$build_dir" ]; then
  if [ "$sanitize" = ON ]; then build_dir="$root/build-sanitize"; else build_dir="$root/build"; fi
fi
jobs="${LUMEPORT_BUILD_JOBS:-$(nproc)}"
echo "build: configuring $build_dir" >&2
cmake -S "$root" -B "$build_dir" -G Ninja -DLUMEPORT_SANITIZE="$sanitize" >&2
echo "build: building ${targets[*]:-everything} with $jobs jobs" >&2
cmake --build "$build_dir" -j "$jobs" "${targets[@]}" >&2
echo "$build_dir"
