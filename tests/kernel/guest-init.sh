#!/bin/bash
# Second stage of the test bed's guest, PID 1 on the host's root (see
# initramfs-init.sh). Brings up loopback networking, runs the job the host
# wrote into the result share (/run/testbed/job.sh: working directory,
# environment, guest script), stores its exit status in
# /run/testbed/status and powers the guest off.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/root LANG=C.UTF-8
results=/run/testbed

hostname lumeport-testbed
# The folders a booted system has in /run. WirePlumber's logind plugin
# watches logind's and WirePlumber quits when they are missing.
mkdir -p /run/lock /run/user /run/dbus /run/systemd/seats /run/systemd/sessions \
    /run/systemd/users /run/systemd/machines
ip link set lo up

# The job runs in a process of its own: PID 1 stays to record the status
# and power off, whatever the script leaves behind.
bash "$results/job.sh" </dev/null
status=$?
echo "$status" >"$results/status.part" && mv "$results/status.part" "$results/status"
sync
umount "$results" 2>/dev/null
busybox poweroff -f
