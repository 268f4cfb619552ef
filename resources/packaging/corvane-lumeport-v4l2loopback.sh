#!/bin/sh
# The V4L2 camera device "Corvane Lumeport": a v4l2loopback device the
# camera extension writes, for the programs that read only /dev/video*.
# Run as root at boot by corvane-lumeport-v4l2loopback.service, and with
# "remove" by the uninstaller and the package's removal.
#
#   corvane-lumeport-v4l2loopback.sh [start | remove]
#
# start: nothing to do (one line, exit 0) when the device exists or the
# module is not installed. v4l2loopback 0.13 and later add devices to a
# loaded module: the module is loaded when it is not, and
# "v4l2loopback-ctl add" adds ours. 0.12 (Debian 12's 0.12.7) has no such
# command: its devices come from the options it is loaded with, for every
# user of the module at once. So, only when it is not loaded yet, it is
# loaded with two devices: the first, at the lower number, for OBS's
# virtual camera (OBS loads the module itself only when it is not loaded,
# and otherwise writes into the first /dev/video* that takes an output
# format; 0.12 lets a second writer into a device that has one, so OBS
# would otherwise write into ours), ours second. exclusive_caps=1 on both,
# which Chromium needs to list a loopback device as a camera; max_buffers
# keeps its default (0.12.7 crashed with 8 while a reader asked for fewer).
# When 0.12 is loaded already without our device, the script says how to
# reload it and changes nothing: another program's devices are in use.
#
# Why a unit and not options in /usr/lib/modprobe.d with a
# /usr/lib/modules-load.d entry: options there apply to every load of the
# module by anyone and are merged with the command line, so OBS's own
# card_label would rename our device and the administrator's own options
# for the module would mix with ours; they cannot add a device to a loaded
# module (0.13's way); and they would stay in force for other programs
# after our package is gone. The unit acts once at boot, only where
# nobody else has loaded the module.
#
# remove: on 0.13 and later our device is deleted. On 0.12 the module is
# unloaded only when this script loaded it (it leaves a mark in /run, so
# only until the next boot) and no device of it is open; otherwise it
# stays loaded, as other programs may use its other device.
#
# Tests and the kernel test bed point it elsewhere: LUMEPORT_V4L2LOOPBACK_MODPROBE,
# _MODINFO and _CTL name the commands (default modprobe, modinfo and
# v4l2loopback-ctl; the modprobe command gets modprobe's arguments, the
# module name first, and values with spaces already quoted for the
# kernel, so that insmod can take them as they are), _SYSFS the sysfs root
# (/sys) and _RUNDIR the folder of the mark (/run/corvane-lumeport).

set -u
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH

card="Corvane Lumeport"
other_card="OBS Virtual Camera"
unit=corvane-lumeport-v4l2loopback.service
modprobe=${LUMEPORT_V4L2LOOPBACK_MODPROBE:-modprobe}
modinfo=${LUMEPORT_V4L2LOOPBACK_MODINFO:-modinfo}
ctl=${LUMEPORT_V4L2LOOPBACK_CTL:-v4l2loopback-ctl}
sysfs=${LUMEPORT_V4L2LOOPBACK_SYSFS:-/sys}
rundir=${LUMEPORT_V4L2LOOPBACK_RUNDIR:-/run/corvane-lumeport}
mark="$rundir/v4l2loopback-loaded"
module_dir="$sysfs/module/v4l2loopback"

say() {
    echo "corvane-lumeport-v4l2loopback: $*"
}

# videoN of the device with our card name; fails when there is none.
our_device() {
    for name_file in "$sysfs"/class/video4linux/video*/name; do
        [ -f "$name_file" ] || continue
        if [ "$(cat "$name_file" 2>/dev/null)" = "$card" ]; then
            basename "$(dirname "$name_file")"
            return 0
        fi
    done
    return 1
}

is_loaded() {
    [ -d "$module_dir" ]
}

# The loaded module's version, else the installed one's; fails when the
# module is neither loaded nor installed.
module_version() {
    if is_loaded; then
        cat "$module_dir/version" 2>/dev/null || true
        return 0
    fi
    "$modinfo" -F version v4l2loopback 2>/dev/null
}

# True for 0.13 and later; an unreadable version counts as older.
adds_devices_when_loaded() {
    major=$(echo "$1" | cut -d. -f1)
    minor=$(echo "$1" | cut -d. -f2)
    case "$major$minor" in '' | *[!0-9]*) return 1 ;; esac
    [ "$major" -gt 0 ] || [ "$minor" -ge 13 ]
}

load_failed() {
    say "could not load v4l2loopback${1:+ $1}. With Secure Boot on, the kernel refuses a DKMS module" \
        "until its key is enrolled: sudo mokutil --import /var/lib/dkms/mok.pub, reboot and confirm the key." \
        "Without Secure Boot, the module may not be built for this kernel: sudo apt install" \
        "linux-headers-$(uname -r), then sudo dpkg-reconfigure v4l2loopback-dkms."
    exit 1
}

start() {
    if device=$(our_device); then
        say "the device \"$card\" is /dev/$device"
        return 0
    fi
    if ! version=$(module_version); then
        say "v4l2loopback is not installed: no V4L2 device \"$card\" (sudo apt install v4l2loopback-dkms" \
            "linux-headers-amd64, then sudo systemctl start $unit)"
        return 0
    fi
    if adds_devices_when_loaded "$version"; then
        if ! is_loaded; then
            "$modprobe" v4l2loopback || load_failed "$version"
        fi
        if ! "$ctl" add -n "$card" -x 1 >/dev/null; then
            say "v4l2loopback-ctl could not add the device \"$card\" to v4l2loopback $version"
            exit 1
        fi
    elif is_loaded; then
        say "v4l2loopback ${version:-(version unknown)} is loaded without the device \"$card\", and it takes" \
            "its devices only when it loads. To add it, close the programs that use a V4L2 camera, then:" \
            "sudo modprobe -r v4l2loopback && sudo systemctl start $unit (or reboot)"
        return 0
    else
        "$modprobe" v4l2loopback devices=2 exclusive_caps=1,1 \
            "card_label=\"$other_card,$card\"" || load_failed "$version"
        mkdir -p "$rundir" && : >"$mark"
    fi
    if device=$(our_device); then
        say "added the device \"$card\" as /dev/$device (v4l2loopback $version)"
    else
        say "v4l2loopback $version is loaded, but no device is named \"$card\""
        exit 1
    fi
}

remove() {
    device=$(our_device) || { rm -f "$mark"; return 0; }
    version=$(module_version) || version=""
    if adds_devices_when_loaded "$version"; then
        "$ctl" delete "/dev/$device" >/dev/null 2>&1 ||
            say "could not delete /dev/$device (a program has it open); it goes at the next reboot"
        return 0
    fi
    if [ -e "$mark" ] && [ "$(cat "$module_dir/refcnt" 2>/dev/null)" = 0 ]; then
        "$modprobe" -r v4l2loopback && rm -f "$mark" && return 0
    fi
    say "v4l2loopback stays loaded with /dev/$device until the next reboot (other programs may use it)"
}

case "${1:-start}" in
start) start ;;
remove) remove ;;
*)
    echo "usage: $0 [start | remove]" >&2
    exit 2
    ;;
esac
exit 0
