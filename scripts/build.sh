#!/usr/bin/env bash
# Configures and builds the project.
#
#   scripts/build.sh [--sanitize | --tsan | --lto] [--target TARGET]... [BUILD_DIR]
#
#   --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer (build-sanitize/)
#   --tsan      ThreadSanitizer (build-tsan/)
#   --lto       link-time optimization, where a one-definition-rule violation fails the link
#               (build-lto/; the programs and lumeport-odr-check, no tests or benchmarks)
#   --target    build only this target (may be repeated); otherwise everything
#
# Configure and build output (the build's progress) goes to standard error,
# so it shows while a caller captures standard output, which receives only
# the build folder, on its last line: build_dir="$(scripts/build.sh)".
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
sanitize=OFF
tsan=OFF
lto=OFF
build_dir=""
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) sanitize=ON ;;
    --tsan) tsan=ON ;;
    --lto) lto=ON ;;
    --target)
      [ $# -ge 2 ] || { echo "build.sh: --target needs a target name" >&2; exit 2; }
      targets+=(--target "$2")
      shift ;;
    *) build_dir="$1" ;;
  esac
  shift
done
if [ -z "$build_dir" ]; then
  if [ "$sanitize" = ON ]; then build_dir="$root/build-sanitize"
  elif [ "$tsan" = ON ]; then build_dir="$root/build-tsan"
  elif [ "$lto" = ON ]; then build_dir="$root/build-lto"
  else build_dir="$root/build"; fi
fi
extra=()
if [ "$lto" = ON ]; then extra=(-DLUMEPORT_BUILD_TESTS=OFF -DLUMEPORT_BUILD_BENCHMARKS=OFF); fi
jobs="${LUMEPORT_BUILD_JOBS:-$(nproc)}"
echo "build: configuring $build_dir" >&2
cmake -S "$root" -B "$build_dir" -G Ninja -DLUMEPORT_SANITIZE="$sanitize" -DLUMEPORT_TSAN="$tsan" -DLUMEPORT_LTO="$lto" "${extra[@]}" >&2
echo "build: building ${targets[*]:-everything} with $jobs jobs" >&2
cmake --build "$build_dir" -j "$jobs" "${targets[@]}" >&2
echo "$build_dir"
