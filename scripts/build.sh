#!/usr/bin/env bash
# Configures and builds the project.
# Usage: scripts/build.sh [--sanitize | --tsan] [BUILD_DIR] [-- TARGET...]
#   --sanitize: AddressSanitizer + UndefinedBehaviorSanitizer (build-sanitize/)
#   --tsan:     ThreadSanitizer (build-tsan/)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
sanitize=OFF
tsan=OFF
build_dir=""
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) sanitize=ON ;;
    --tsan) tsan=ON ;;
    --) shift; targets=("$@"); break ;;
    *) build_dir="$1" ;;
  esac
  shift
done
if [ -z "$build_dir" ]; then
  if [ "$sanitize" = ON ]; then build_dir="$root/build-sanitize"
  elif [ "$tsan" = ON ]; then build_dir="$root/build-tsan"
  else build_dir="$root/build"; fi
fi
cmake -S "$root" -B "$build_dir" -G Ninja -DLUMEPORT_SANITIZE="$sanitize" -DLUMEPORT_TSAN="$tsan" >/dev/null
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build "$build_dir" -j "$(nproc)" --target "${targets[@]}"
else
  cmake --build "$build_dir" -j "$(nproc)"
fi
echo "$build_dir"
