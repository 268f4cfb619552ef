#!/bin/bash
# build-testbed.sh DIR: builds what the test bed boots into DIR, unless DIR
# already holds a build of the same inputs:
#   vmlinux           the guest kernel, uncompressed (QEMU boots it by PVH)
#   initramfs.cpio    busybox, /init (initramfs-init.sh) and the modules it
#                     needs to mount the host root: 9p over virtio and overlay
#   v4l2loopback.ko   built from v4l2loopback-dkms's source for the guest kernel
#   kernel-release    the guest kernel's version
# The guest kernel is $LUMEPORT_TESTBED_KERNEL, or else the newest one in
# /boot whose headers are installed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -ne 1 ]; then
    echo "usage: $0 DIR" >&2
    exit 2
fi
dir=$1

kver=${LUMEPORT_TESTBED_KERNEL:-}
if [ -z "$kver" ]; then
    for image in $(ls /boot/vmlinuz-* 2>/dev/null | sort -V -r); do
        candidate=${image#/boot/vmlinuz-}
        if [ -d "/lib/modules/$candidate/kernel" ] && [ -e "/lib/modules/$candidate/build/Makefile" ]; then
            kver=$candidate
            break
        fi
    done
fi
if [ -z "$kver" ]; then
    echo "build-testbed: no kernel in /boot with its modules and headers (packages linux-image-amd64, linux-headers-amd64: scripts/deps/testbed.txt)" >&2
    exit 1
fi
modules=/lib/modules/$kver
loopback_src=$(ls -d /usr/src/v4l2loopback-* 2>/dev/null | sort -V | tail -n 1)
if [ -z "$loopback_src" ]; then
    echo "build-testbed: no v4l2loopback source in /usr/src (package v4l2loopback-dkms)" >&2
    exit 1
fi
busybox=$(command -v busybox) || { echo "build-testbed: busybox is missing (package busybox-static)" >&2; exit 1; }
if ! file -L "$busybox" | grep -q 'statically linked'; then
    echo "build-testbed: $busybox is not statically linked (package busybox-static)" >&2
    exit 1
fi

mkdir -p "$dir"
exec 9>"$dir/.lock"
flock 9

# Everything the build reads, so a changed kernel, source or script rebuilds.
inputs=$( {
    echo "$kver"
    stat -L -c '%n %s %Y' "/boot/vmlinuz-$kver" "$modules/build/Module.symvers" "$busybox" \
        "$loopback_src"/* 2>/dev/null
    cat "$here/build-testbed.sh" "$here/extract-vmlinux.sh" "$here/initramfs-init.sh"
} | sha256sum | cut -d' ' -f1)
if [ -f "$dir/stamp" ] && [ "$(cat "$dir/stamp")" = "$inputs" ]; then
    exit 0
fi
rm -f "$dir/stamp"
echo "build-testbed: building the test bed for $kver in $dir" >&2

"$here/extract-vmlinux.sh" "/boot/vmlinuz-$kver" "$dir/vmlinux"

# v4l2loopback, from a copy of the source so that neither /usr/src nor the
# kernel's module tree gets build products.
rm -rf "$dir/v4l2loopback-src"
cp -r "$loopback_src" "$dir/v4l2loopback-src"
make -s -C "$modules/build" M="$dir/v4l2loopback-src" modules >"$dir/v4l2loopback-build.log" 2>&1 || {
    cat "$dir/v4l2loopback-build.log" >&2
    echo "build-testbed: building v4l2loopback for $kver failed" >&2
    exit 1
}
cp "$dir/v4l2loopback-src/v4l2loopback.ko" "$dir/v4l2loopback.ko"

# The initramfs: busybox, /init, and the modules in load order. Busybox's
# insmod reads only plain modules, so compressed ones are unpacked here.
staging=$dir/initramfs
rm -rf "$staging"
mkdir -p "$staging"/{bin,dev,proc,modules}
cp "$busybox" "$staging/bin/busybox"
cp "$here/initramfs-init.sh" "$staging/init"
chmod 755 "$staging/init"
: >"$staging/modules/order"
for module in 9p 9pnet_virtio virtio_pci overlay; do
    modprobe -S "$kver" --show-depends "$module" | awk '$1 == "insmod" { print $2 }'
done | awk '!seen[$0]++' | while read -r path; do
    name=$(basename "$path")
    case "$name" in
        *.ko.xz) xz -dc "$path" >"$staging/modules/${name%.xz}"; name=${name%.xz} ;;
        *.ko.zst) zstd -dcq "$path" >"$staging/modules/${name%.zst}"; name=${name%.zst} ;;
        *.ko.gz) gzip -dc "$path" >"$staging/modules/${name%.gz}"; name=${name%.gz} ;;
        *) cp "$path" "$staging/modules/$name" ;;
    esac
    echo "$name" >>"$staging/modules/order"
done
(cd "$staging" && find . | cpio -o -H newc --quiet) >"$dir/initramfs.cpio"
rm -rf "$staging"

echo "$kver" >"$dir/kernel-release"
echo "$inputs" >"$dir/stamp"
