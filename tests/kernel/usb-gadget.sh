# Sourced by guest scripts after guest-lib.sh: the camera simulator as a
# real USB device of the guest kernel. A gadget in configfs carries one
# FunctionFS function, served by lumeport-ffs-camera-sim; binding the gadget
# to dummy_udc plugs the camera into the guest's own USB bus (dummy_hcd),
# unbinding it pulls it out.
#
#   make_camera_gadget NAME MODEL SIM LOG
#                        configfs gadget NAME (the identifiers and strings of
#                        a Corvane camera, product string MODEL), its
#                        functionfs at /dev/ffs-NAME, served by SIM
#                        (lumeport-ffs-camera-sim) as MODEL, operations in
#                        LOG, its own output in LOG.out; the simulator's pid
#                        in camera_gadget_sim; not plugged in yet
#   plug_camera_gadget NAME    binds it to dummy_udc.0, waits until the host
#                              side has the device
#   unplug_camera_gadget NAME  unbinds it, waits until the device is gone
#   camera_gadget_on_host      true while the host side lists the camera
#   remove_camera_gadget NAME  unplugs, stops the simulator, removes it all
#
# load_usb_gadget (guest-lib.sh) first.

# The camera's USB identifiers: those of the umockdev camera
# (tools/usb-camera-sim/usb_descriptors.h). The application takes any
# still-image interface; the camera model table goes by PTP DeviceInfo.
camera_gadget_vendor=0x3f5c
camera_gadget_product=0x0108
camera_gadget_udc=dummy_udc.0

make_camera_gadget() {
    local name=$1 model=$2 sim=$3 log=$4
    local gadget=/sys/kernel/config/usb_gadget/$name
    mkdir "$gadget" || fail "cannot make the gadget $name in configfs"
    echo "$camera_gadget_vendor" >"$gadget/idVendor"
    echo "$camera_gadget_product" >"$gadget/idProduct"
    echo 0x0200 >"$gadget/bcdUSB"
    echo 0x0100 >"$gadget/bcdDevice"
    mkdir "$gadget/strings/0x409"
    echo "Corvane" >"$gadget/strings/0x409/manufacturer"
    echo "$model" >"$gadget/strings/0x409/product"
    echo "0000001" >"$gadget/strings/0x409/serialnumber"
    mkdir -p "$gadget/configs/c.1/strings/0x409"
    echo "PTP" >"$gadget/configs/c.1/strings/0x409/configuration"
    echo 250 >"$gadget/configs/c.1/MaxPower"
    mkdir "$gadget/functions/ffs.$name" || fail "cannot make a functionfs function (usb_f_fs)"
    ln -s "$gadget/functions/ffs.$name" "$gadget/configs/c.1/"
    mkdir -p "/dev/ffs-$name"
    mount -t functionfs "$name" "/dev/ffs-$name" || fail "cannot mount functionfs $name"
    "$sim" --model "$model" --ffs "/dev/ffs-$name" --log "$log" >"$log.out" 2>&1 &
    camera_gadget_sim=$!
    # The endpoint files are there once the descriptors are written: only
    # then does the UDC take the gadget.
    wait_for 300 'grep -q "^serving" "$log.out"' || { cat "$log.out"; fail "the FunctionFS camera did not start"; }
}

camera_gadget_on_host() {
    local device
    for device in /sys/bus/usb/devices/*; do
        [ -f "$device/idVendor" ] || continue
        [ "0x$(cat "$device/idVendor")" = "$camera_gadget_vendor" ] &&
            [ "0x$(cat "$device/idProduct")" = "$camera_gadget_product" ] && return 0
    done
    return 1
}

plug_camera_gadget() {
    echo "$camera_gadget_udc" >"/sys/kernel/config/usb_gadget/$1/UDC" || fail "cannot bind $1 to $camera_gadget_udc"
    wait_for 300 camera_gadget_on_host || fail "the host side did not enumerate the camera"
    if pgrep -x systemd-udevd >/dev/null; then udevadm settle --timeout=60 || true; fi
}

unplug_camera_gadget() {
    echo "" >"/sys/kernel/config/usb_gadget/$1/UDC" || fail "cannot unbind $1"
    wait_for 300 '! camera_gadget_on_host' || fail "the camera stays on the host side after the unbind"
}

remove_camera_gadget() {
    local name=$1 gadget=/sys/kernel/config/usb_gadget/$1
    [ -d "$gadget" ] || return 0
    [ -z "$(cat "$gadget/UDC" 2>/dev/null)" ] || echo "" >"$gadget/UDC" || true
    if [ -n "${camera_gadget_sim:-}" ]; then
        kill "$camera_gadget_sim" 2>/dev/null || true
        wait "$camera_gadget_sim" 2>/dev/null || true
    fi
    umount "/dev/ffs-$name" 2>/dev/null || true
    rm -f "$gadget/configs/c.1/ffs.$name"
    rmdir "$gadget/configs/c.1/strings/0x409" "$gadget/configs/c.1" "$gadget/functions/ffs.$name" \
        "$gadget/strings/0x409" "$gadget" 2>/dev/null || true
}
