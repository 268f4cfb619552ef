# Sourced by guest scripts of the test bed (run-in-guest.sh sets
# LUMEPORT_TESTBED_LIB to this file):  . "$LUMEPORT_TESTBED_LIB"
#
#   wait_for TENTHS CONDITION...  (tests/support/wait-for.sh) waits up to
#                                 TENTHS tenths of a second for a shell condition
#   wait_for_path SECONDS PATH    waits until PATH exists
#   start_udev                    udevd running, every device announced, queue settled
#   load_v4l2loopback [OPTION=VALUE...]
#                                 videodev and its dependencies from the guest
#                                 kernel's tree, then the bed's v4l2loopback.ko
#   unload_v4l2loopback           removes it (0.12.7 needs that after a write() writer)
#   video_device_named NAME       prints /dev/videoN of the device called NAME
#   load_usb_gadget               dummy_hcd, libcomposite, usb_f_fs; configfs
#                                 mounted at /sys/kernel/config
#   fail MESSAGE                  prints MESSAGE and exits 1

. "$(dirname "${BASH_SOURCE[0]}")/../support/wait-for.sh"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

wait_for_path() {
    local wanted_path=$2
    wait_for "$(($1 * 10))" '[ -e "$wanted_path" ]'
}

start_udev() {
    local udevd
    for udevd in /lib/systemd/systemd-udevd /usr/lib/systemd/systemd-udevd; do
        [ -x "$udevd" ] && break
    done
    [ -x "$udevd" ] || fail "systemd-udevd is missing (package udev)"
    "$udevd" --daemon || fail "systemd-udevd did not start"
    udevadm trigger --type=subsystems --action=add
    udevadm trigger --type=devices --action=add
    udevadm settle --timeout=120 || fail "udev did not settle"
}

load_v4l2loopback() {
    local module=$LUMEPORT_TESTBED_DIR/v4l2loopback.ko dep
    for dep in $(modinfo -F depends "$module" | tr ',' ' '); do
        modprobe "$dep" || fail "modprobe $dep failed"
    done
    # The kernel splits module options at spaces outside double quotes, so
    # a value with spaces (card_label=Corvane Lumeport) gets its quotes here.
    local options=() option
    for option in "$@"; do
        case "$option" in
            *=\"*) options+=("$option") ;;
            *=*' '*) options+=("${option%%=*}=\"${option#*=}\"") ;;
            *) options+=("$option") ;;
        esac
    done
    insmod "$module" "${options[@]}" || fail "insmod v4l2loopback ${options[*]} failed"
    # udev names the device nodes (and runs its rules) when it runs.
    if pgrep -x systemd-udevd >/dev/null; then
        udevadm settle --timeout=60
    fi
}

unload_v4l2loopback() {
    rmmod v4l2loopback || fail "rmmod v4l2loopback failed"
}

video_device_named() {
    local name_file
    for name_file in /sys/class/video4linux/video*/name; do
        if [ -f "$name_file" ] && [ "$(cat "$name_file")" = "$1" ]; then
            name_file=${name_file%/name}
            echo "/dev/${name_file##*/}"
            return 0
        fi
    done
    return 1
}

load_usb_gadget() {
    local module
    for module in dummy_hcd libcomposite usb_f_fs; do
        modprobe "$module" || fail "modprobe $module failed"
    done
    if ! mountpoint -q /sys/kernel/config; then
        mount -t configfs none /sys/kernel/config || fail "cannot mount configfs"
    fi
}
