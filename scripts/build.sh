#!/usr/bin/env bash
# Configures and builds the project.
# Usage: scripts/build.sh [--sanitize | --tsan | --lto] [BUILD_DIR] [-- TARGET...]
#   --sanitize: AddressSanitizer + UndefinedBehaviorSanitizer (build-sanitize/)
#   --tsan:     ThreadSanitizer (build-tsan/)
#   --lto:      link-time optimization, where a one-definition-rule violation fails the link
#               (build-lto/; the programs and lumeport-odr-check, no tests or benchmarks)
#   TARGET...:  build only these targets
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
    --) shift; targets=("$@"); break ;;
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
cmake -S "$root" -B "$build_dir" -G Ninja -DLUMEPORT_SANITIZE="$sanitize" -DLUMEPORT_TSAN="$tsan" \
  -DLUMEPORT_LTO="$lto" "${extra[@]}" >/dev/null
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build "$build_dir" -j "$(nproc)" --target "${targets[@]}"
else
  cmake --build "$build_dir" -j "$(nproc)"
fi
echo "$build_dir"
