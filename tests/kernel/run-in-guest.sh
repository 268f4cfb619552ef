#!/bin/bash
# run-in-guest.sh [options] -- GUEST_SCRIPT [ARGS...]
#
# Boots the test bed's guest (Debian's kernel under QEMU, the host's root
# read-only under a writable overlay, see README.md), runs GUEST_SCRIPT in
# it as root and exits with its status. GUEST_SCRIPT is a path on the host
# root; the guest sees it at the same path. The guest's console (its kernel
# messages and the script's output) shows on standard output.
#
#   --timeout S      kill the guest after S seconds (default 600); status 124
#   --memory M       guest memory, as QEMU's -m (default 3G)
#   --cpus N         guest processors (default 2)
#   --cwd DIR        the script's working directory (default: this one)
#   --env NAME=VALUE set a variable for the script; --env NAME passes this
#                    shell's value on (repeatable)
#   --results DIR    keep the result folder here: console.log, status and
#                    whatever the script writes into $LUMEPORT_TESTBED_OUT
#                    (default: a temporary folder, removed at the end)
#
# The bed is built (build-testbed.sh) into ${LUMEPORT_TESTBED_DIR:-build/testbed}
# when missing or stale. /tmp and /run are fresh in the guest: scripts and
# working directories there are not visible to it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

usage() {
    sed -n '2,/^set -euo/p' "$0" | sed -e '/^set -euo/d' -e 's/^# \{0,1\}//' >&2
    exit 2
}

timeout_s=600
memory=3G
cpus=2
cwd=$PWD
results=
envs=()
while [ $# -gt 0 ]; do
    case "$1" in
        --timeout) timeout_s=$2; shift 2 ;;
        --memory) memory=$2; shift 2 ;;
        --cpus) cpus=$2; shift 2 ;;
        --cwd) cwd=$2; shift 2 ;;
        --results) results=$2; shift 2 ;;
        --env)
            case "$2" in
                *=*) envs+=("$2") ;;
                *) [ -n "${!2+set}" ] && envs+=("$2=${!2}") ;;
            esac
            shift 2 ;;
        --) shift; break ;;
        *) usage ;;
    esac
done
[ $# -ge 1 ] || usage

script=$(realpath -e -- "$1") || { echo "run-in-guest: no guest script $1" >&2; exit 2; }
shift
[ -x "$script" ] || { echo "run-in-guest: $script is not executable" >&2; exit 2; }
cwd=$(realpath -e -- "$cwd")
# The guest has a fresh /tmp and /run: a project checked out there (a CI
# clone, say) is shared on its own, at the same path, read-only.
project=$(cd "$here/../.." && pwd)
case "$project/" in
    /tmp/*|/run/*) project_share=$project ;;
    *) project_share= ;;
esac
visible() {
    [ -n "$project_share" ] && case "$1/" in "$project_share"/*) return 0 ;; esac
    case "$1/" in /tmp/*|/run/*|/proc/*|/sys/*|/dev/*) return 1 ;; esac
}
for path in "$script" "$cwd"; do
    visible "$path" || {
        echo "run-in-guest: $path is not visible in the guest (fresh /tmp, /run, /proc, /sys and /dev there)" >&2
        exit 2
    }
done

command -v qemu-system-x86_64 >/dev/null || {
    echo "run-in-guest: qemu-system-x86_64 is missing (scripts/deps/testbed.txt)" >&2
    exit 1
}
bed=${LUMEPORT_TESTBED_DIR:-$here/../../build/testbed}
mkdir -p "$bed"
bed=$(cd "$bed" && pwd)
visible "$bed" || { echo "run-in-guest: the test bed folder $bed is not visible in the guest" >&2; exit 2; }
"$here/build-testbed.sh" "$bed"

if [ -n "$results" ]; then
    mkdir -p "$results"
    results=$(cd "$results" && pwd)
    rm -f "$results/status" "$results/console.log" "$results/job.sh"
    keep_results=1
else
    results=$(mktemp -d "${TMPDIR:-/tmp}/lumeport-testbed.XXXXXX")
    keep_results=0
fi

# The job the guest's second stage runs: working directory, environment,
# script and arguments, each quoted for bash.
{
    printf 'cd -- %q || exit 126\n' "$cwd"
    printf 'export LUMEPORT_TESTBED_DIR=%q\n' "$bed"
    printf 'export LUMEPORT_TESTBED_LIB=%q\n' "$here/guest-lib.sh"
    printf 'export LUMEPORT_TESTBED_OUT=/run/testbed\n'
    for pair in "${envs[@]}"; do
        printf 'export %s=%q\n' "${pair%%=*}" "${pair#*=}"
    done
    printf 'exec'
    printf ' %q' "$script" "$@"
    printf '\n'
} >"$results/job.sh"

qemu_pid=
tail_pid=
cleanup() {
    [ -n "$qemu_pid" ] && kill "$qemu_pid" 2>/dev/null
    [ -n "$tail_pid" ] && kill "$tail_pid" 2>/dev/null
    [ "$keep_results" = 1 ] || rm -rf "$results"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

project_device=()
if [ -n "$project_share" ]; then
    project_device=(-fsdev "local,id=project,path=$project_share,security_model=none,readonly=on,multidevs=remap"
                    -device virtio-9p-pci,fsdev=project,mount_tag=project)
fi

: >"$results/console.log"
# TCG only: KVM is not used, so the bed behaves the same on every machine.
# A killed run (a test runner's SIGKILL) takes the guest with it: timeout
# and QEMU each die with their parent.
setpriv --pdeathsig KILL timeout --kill-after=10 "$timeout_s" setpriv --pdeathsig KILL qemu-system-x86_64 \
    -machine q35,accel=tcg -cpu max -m "$memory" -smp "$cpus" \
    -nodefaults -display none -no-reboot \
    -serial "file:$results/console.log" \
    -kernel "$bed/vmlinux" -initrd "$bed/initramfs.cpio" \
    -append "console=ttyS0 quiet panic=-1 lumeport.stage2=$here/guest-init.sh${project_share:+ lumeport.project=$project_share}" \
    -fsdev "local,id=root,path=/,security_model=none,readonly=on,multidevs=remap" \
    -device virtio-9p-pci,fsdev=root,mount_tag=root \
    -fsdev "local,id=results,path=$results,security_model=none,multidevs=remap" \
    -device virtio-9p-pci,fsdev=results,mount_tag=results \
    "${project_device[@]}" \
    </dev/null &
qemu_pid=$!
tail -n +1 -f --pid="$qemu_pid" "$results/console.log" &
tail_pid=$!

qemu_status=0
wait "$qemu_pid" || qemu_status=$?
qemu_pid=
wait "$tail_pid" 2>/dev/null || true
tail_pid=

if [ "$qemu_status" = 124 ]; then
    echo "run-in-guest: the guest did not finish within $timeout_s s" >&2
    exit 124
fi
if [ ! -f "$results/status" ]; then
    echo "run-in-guest: the guest ended without a status (QEMU status $qemu_status)" >&2
    exit 125
fi
exit "$(cat "$results/status")"
