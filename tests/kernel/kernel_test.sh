#!/bin/bash
# kernel_test.sh BED_DIR GUEST_SCRIPT [ARGS...]: one CTest test on the kernel
# test bed. Boots the guest with the bed built in BED_DIR, runs GUEST_SCRIPT
# in it and exits with its status. Booting an emulated machine takes
# minutes of processor time, so the test runs only where
# LUMEPORT_KERNEL_TEST=1 (as .ci/run sets) and reports itself skipped (77)
# elsewhere.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -lt 2 ]; then
    echo "usage: $0 BED_DIR GUEST_SCRIPT [ARGS...]" >&2
    exit 2
fi
if [ "${LUMEPORT_KERNEL_TEST:-}" != 1 ]; then
    echo "kernel test skipped: set LUMEPORT_KERNEL_TEST=1 to boot the test bed"
    exit 77
fi
export LUMEPORT_TESTBED_DIR=$1
shift
# The build folder, for cases that run the product's programs.
exec "$here/run-in-guest.sh" --timeout 600 --env LUMEPORT_BUILD -- "$@"
