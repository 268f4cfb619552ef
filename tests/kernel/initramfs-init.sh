#!/bin/busybox sh
# /init of the test bed's initramfs. Loads the 9p and overlay modules, mounts
# the host's root (9p tag "root", read-only) under a tmpfs overlay so the
# guest can write anywhere, gives it fresh /proc, /sys, /dev, /tmp and /run,
# mounts the writable result share (9p tag "results") at /run/testbed (and
# a project checked out under /tmp or /run at its own path) and hands over to the second stage on the host root: the path after
# "lumeport.stage2=" on the kernel command line.
/bin/busybox --install -s /bin
export PATH=/bin

mount -t devtmpfs devtmpfs /dev
exec </dev/console >/dev/console 2>&1
mount -t proc proc /proc

fail() {
    echo "testbed init: $*"
    # Without a status file the host reports the boot as failed.
    poweroff -f
}

while read -r module; do
    insmod "/modules/$module" || fail "insmod $module failed"
done </modules/order

stage2=
project=
for word in $(cat /proc/cmdline); do
    case "$word" in
        lumeport.stage2=*) stage2=${word#lumeport.stage2=} ;;
        lumeport.project=*) project=${word#lumeport.project=} ;;
    esac
done
[ -n "$stage2" ] || fail "no lumeport.stage2= on the kernel command line"

mkdir -p /lower /rw /newroot
mount -t 9p -o ro,trans=virtio,version=9p2000.L,msize=262144,cache=loose root /lower \
    || fail "cannot mount the host root"
mount -t tmpfs -o mode=0755 rw /rw
mkdir -p /rw/upper /rw/work
mount -t overlay -o lowerdir=/lower,upperdir=/rw/upper,workdir=/rw/work overlay /newroot \
    || fail "cannot mount the overlay"

mount --move /proc /newroot/proc
mount --move /dev /newroot/dev
mount -t sysfs sysfs /newroot/sys
mount -t tmpfs -o mode=1777 tmpfs /newroot/tmp
mount -t tmpfs -o mode=0755 tmpfs /newroot/run
mkdir -p /newroot/dev/pts /newroot/dev/shm /newroot/run/testbed
mount -t devpts -o gid=5,mode=620,ptmxmode=666 devpts /newroot/dev/pts
mount -t tmpfs -o mode=1777 tmpfs /newroot/dev/shm
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 results /newroot/run/testbed \
    || fail "cannot mount the result share"

# A project under /tmp or /run comes as a share of its own (9p tag
# "project"), at its path over the fresh folders.
if [ -n "$project" ]; then
    mkdir -p "/newroot$project"
    mount -t 9p -o ro,trans=virtio,version=9p2000.L,msize=262144,cache=loose project "/newroot$project" \
        || fail "cannot mount the project share"
fi

[ -f "/newroot$stage2" ] || fail "the second stage $stage2 is not on the host root"
exec switch_root /newroot /bin/bash "$stage2"
