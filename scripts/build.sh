#!/usr/bin/env bash
# Configures and builds the project.
# Usage: scripts/build.sh [--sanitize] [--lto] [BUILD_DIR]
#   --lto: link-time optimization, where a one-definition-rule violation fails the link
#          (build-lto/; the programs and lumeport-odr-check, no tests or benchmarks)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
sanitize=OFF
lto=OFF
build_dir=""
for arg in "$@"; do
  case "$arg" in
    --sanitize) sanitize=ON ;;
    --lto) lto=ON ;;
    *) build_dir="$arg" ;;
  esac
done
if [ -z "$build_dir" ]; then
  if [ "$sanitize" = ON ]; then build_dir="$root/build-sanitize"
  elif [ "$lto" = ON ]; then build_dir="$root/build-lto"
  else build_dir="$root/build"; fi
fi
extra=()
if [ "$lto" = ON ]; then extra=(-DLUMEPORT_BUILD_TESTS=OFF -DLUMEPORT_BUILD_BENCHMARKS=OFF); fi
cmake -S "$root" -B "$build_dir" -G Ninja -DLUMEPORT_SANITIZE="$sanitize" -DLUMEPORT_LTO="$lto" "${extra[@]}" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
echo "$build_dir"
