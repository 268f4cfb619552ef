#!/usr/bin/env bash
# Builds the Debian package corvane-lumeport_<version>_amd64.deb in its own
# build folder, configured the way an installation needs: the install prefix
# /opt/corvane/lumeport, the programs told that the background application
# lives there, Debian's hardening flags, no tests, no logging.
#
#   scripts/package.sh [--build-dir DIR] [--also TARGET]...
#
# --build-dir  the build folder (default: build-package in the source tree)
# --also       further targets to build in the same folder (the package
#              test builds the camera simulator this way)
#
# The last line printed is the path of the package.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="$root/build-package"
prefix=/opt/corvane/lumeport
extra_targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir="$(realpath -m "$2")"; shift 2 ;;
    --also) extra_targets+=("$2"); shift 2 ;;
    *) echo "usage: $0 [--build-dir DIR] [--also TARGET]..." >&2; exit 2 ;;
  esac
done

# The compiler and linker flags Debian builds its own packages with, every
# hardening feature on.
export DEB_BUILD_MAINT_OPTIONS="hardening=+all"
cppflags="$(dpkg-buildflags --get CPPFLAGS)"
cflags="$(dpkg-buildflags --get CFLAGS) $cppflags"
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $cppflags"
ldflags="$(dpkg-buildflags --get LDFLAGS)"

cmake -S "$root" -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DLUMEPORT_APP_EXECUTABLE_PATH="$prefix/corvane-lumeport/bin/corvane-lumeport" \
  -DLUMEPORT_LOGGING=OFF -DLUMEPORT_SANITIZE=OFF \
  -DLUMEPORT_BUILD_TESTS=OFF -DLUMEPORT_BUILD_BENCHMARKS=OFF >/dev/null

cmake --build "$build_dir" -j "$(nproc)" --target \
  corvane-lumeport lumeport-camera-probe lumeport-camera-extension corvane-lumeport-uninstaller \
  lumeport-package-changelog lumeport-package-manuals \
  "${extra_targets[@]}"

# A package holds only what this run installs.
rm -rf "$build_dir/_CPack_Packages" "$build_dir"/corvane-lumeport_*.deb
(cd "$build_dir" && cpack -G DEB --config CPackConfig.cmake >&2)
package="$(ls "$build_dir"/corvane-lumeport_*_amd64.deb)"
echo "$package"
