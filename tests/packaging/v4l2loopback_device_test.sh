#!/bin/bash
# The boot script of the V4L2 device (corvane-lumeport-v4l2loopback.sh)
# against a sysfs tree the test builds and stand-ins for modprobe, modinfo
# and v4l2loopback-ctl that act on that tree as the module would: which
# commands it runs for each module version and state, what it says, and
# what "remove" takes away.
#
#   v4l2loopback_device_test.sh SCRIPT
set -u
script=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/lumeport-v4l2-setup.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failures=0

# Stand-ins. Each call is one line of $work/calls. FAKE_VERSION is the
# installed module's version (empty: not installed), FAKE_LOAD_FAILS makes
# loading fail as the kernel does with an unsigned module under Secure Boot.
mkdir -p "$work/bin"
cat >"$work/bin/modprobe" <<'EOF'
#!/bin/bash
echo "modprobe $*" >>"$FAKE_ROOT/calls"
module=$FAKE_ROOT/sys/module/v4l2loopback
if [ "$1" = -r ]; then
    rm -rf "$module"
    for name in "$FAKE_ROOT"/sys/class/video4linux/video*/name; do
        [ "$(cat "$name")" = camera ] || rm -rf "$(dirname "$name")"
    done
    exit 0
fi
[ -n "${FAKE_LOAD_FAILS:-}" ] && { echo "modprobe: ERROR: could not insert 'v4l2loopback': Key was rejected by service" >&2; exit 1; }
mkdir -p "$module"
echo "$FAKE_VERSION" >"$module/version"
echo 0 >"$module/refcnt"
labels=
for option in "$@"; do
    case "$option" in card_label=*) labels=${option#card_label=}; labels=${labels#\"}; labels=${labels%\"} ;; esac
done
IFS=, read -ra names <<<"$labels"
for name in "${names[@]}"; do "$FAKE_ROOT/bin/new-device" "$name"; done
EOF
cat >"$work/bin/new-device" <<'EOF'
#!/bin/bash
n=0
while [ -e "$FAKE_ROOT/sys/class/video4linux/video$n" ]; do n=$((n + 1)); done
mkdir -p "$FAKE_ROOT/sys/class/video4linux/video$n"
echo "$1" >"$FAKE_ROOT/sys/class/video4linux/video$n/name"
EOF
cat >"$work/bin/modinfo" <<'EOF'
#!/bin/bash
echo "modinfo $*" >>"$FAKE_ROOT/calls"
[ -n "$FAKE_VERSION" ] || { echo "modinfo: ERROR: Module v4l2loopback not found." >&2; exit 1; }
echo "$FAKE_VERSION"
EOF
cat >"$work/bin/ctl" <<'EOF'
#!/bin/bash
echo "ctl $*" >>"$FAKE_ROOT/calls"
case "$1" in
add) "$FAKE_ROOT/bin/new-device" "$3"; echo /dev/videoN ;;
delete) rm -rf "$FAKE_ROOT/sys/class/video4linux/$(basename "$2")" ;;
esac
EOF
chmod +x "$work"/bin/*

export FAKE_ROOT=$work
export LUMEPORT_V4L2LOOPBACK_MODPROBE=$work/bin/modprobe LUMEPORT_V4L2LOOPBACK_MODINFO=$work/bin/modinfo
export LUMEPORT_V4L2LOOPBACK_CTL=$work/bin/ctl LUMEPORT_V4L2LOOPBACK_SYSFS=$work/sys
export LUMEPORT_V4L2LOOPBACK_RUNDIR=$work/run

# A machine with a real camera at video0; the module as given.
machine() { # VERSION LOADED(yes/no) [names of the loaded module's devices...]
    rm -rf "$work/sys" "$work/calls" "$work/run"
    mkdir -p "$work/sys/class/video4linux/video0"
    echo camera >"$work/sys/class/video4linux/video0/name"
    touch "$work/calls"
    export FAKE_VERSION=$1
    local loaded=$2
    shift 2
    if [ "$loaded" = yes ]; then
        mkdir -p "$work/sys/module/v4l2loopback"
        echo "$FAKE_VERSION" >"$work/sys/module/v4l2loopback/version"
        echo 0 >"$work/sys/module/v4l2loopback/refcnt"
        for name in "$@"; do "$work/bin/new-device" "$name"; done
    fi
}

# run MODE: the script's status in $status, what it said in $said.
run() {
    said=$(sh "$script" "$@" 2>&1)
    status=$?
}

expect() { # what condition...
    local what=$1
    shift
    if "$@"; then echo "ok    $what"; else
        echo "FAIL  $what"
        echo "      status $status, said: $said"
        echo "      calls: $(tr '\n' '|' <"$work/calls")"
        failures=$((failures + 1))
    fi
}
calls_are() { [ "$(grep -v '^modinfo' "$work/calls")" = "$1" ]; }
named() { [ "$(cat "$work/sys/class/video4linux/$1/name" 2>/dev/null)" = "$2" ]; }
says() { [[ "$said" == *"$1"* ]]; }

echo "== start"
machine "" no
run start
expect "without the module: nothing loaded, one line, success" \
    eval '[ "$status" = 0 ] && calls_are "" && [ "$(echo "$said" | wc -l)" = 1 ] && says "v4l2loopback-dkms"'

machine 0.12.7 no
run start
expect "0.12 not loaded: loaded with a device for OBS first, ours second" eval '[ "$status" = 0 ] &&
    calls_are "modprobe v4l2loopback devices=2 exclusive_caps=1,1 card_label=\"OBS Virtual Camera,Corvane Lumeport\"" &&
    named video1 "OBS Virtual Camera" && named video2 "Corvane Lumeport" && says "/dev/video2"'
run start
expect "a second start finds the device and changes nothing" \
    eval '[ "$status" = 0 ] && [ "$(grep -c ^modprobe "$work/calls")" = 1 ] && says "is /dev/video2"'

machine 0.12.7 yes "OBS Virtual Camera"
run start
expect "0.12 loaded by OBS: left as it is, says how to reload" eval '[ "$status" = 0 ] && calls_are "" &&
    says "sudo modprobe -r v4l2loopback" && says "systemctl start corvane-lumeport-v4l2loopback.service"'

machine 0.13.2 no
run start
expect "0.13 not loaded: loaded, then our device added" eval '[ "$status" = 0 ] &&
    calls_are "modprobe v4l2loopback
ctl add -n Corvane Lumeport -x 1" && named video1 "Corvane Lumeport"'

machine 0.13.2 yes "OBS Virtual Camera"
run start
expect "0.13 loaded by another program: our device added beside its own" eval '[ "$status" = 0 ] &&
    calls_are "ctl add -n Corvane Lumeport -x 1" && named video1 "OBS Virtual Camera" && named video2 "Corvane Lumeport"'

machine 0.12.7 no
FAKE_LOAD_FAILS=1 run start
expect "a module the kernel refuses: failure, with the Secure Boot step" \
    eval '[ "$status" = 1 ] && says "sudo mokutil --import /var/lib/dkms/mok.pub" && [ ! -e "$work/run/v4l2loopback-loaded" ]'

echo "== remove"
machine 0.13.2 yes "OBS Virtual Camera" "Corvane Lumeport"
run remove
expect "0.13: our device deleted, the other kept" eval '[ "$status" = 0 ] && calls_are "ctl delete /dev/video2" &&
    [ ! -e "$work/sys/class/video4linux/video2" ] && named video1 "OBS Virtual Camera"'

machine 0.12.7 no
run start
run remove
expect "0.12 loaded by the script, no device open: unloaded" \
    eval '[ "$status" = 0 ] && [ "$(grep -c "^modprobe -r" "$work/calls")" = 1 ] && [ ! -d "$work/sys/module/v4l2loopback" ]'

machine 0.12.7 no
run start
echo 1 >"$work/sys/module/v4l2loopback/refcnt"
run remove
expect "0.12 with a device open: stays loaded" eval '[ "$status" = 0 ] && ! grep -q "^modprobe -r" "$work/calls" &&
    named video2 "Corvane Lumeport" && says "stays loaded"'

machine 0.12.7 yes "OBS Virtual Camera" "Corvane Lumeport"
run remove
expect "0.12 loaded by someone else: stays loaded" eval '[ "$status" = 0 ] && ! grep -q "^modprobe -r" "$work/calls"'

machine "" no
run remove
expect "without the module: nothing to do" eval '[ "$status" = 0 ] && calls_are ""'

exit $((failures > 0))
