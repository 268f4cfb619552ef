#!/bin/bash
# Runs a command (a browser) on a headless desktop that offers the camera
# portal: an X server of its own (Xvfb), xdg-desktop-portal with the GTK
# backend (the GNOME portal set), and camera access granted to programs
# outside a sandbox through the permission store, so that no dialog waits.
# Needs the D-Bus session bus and PipeWire of
# tests/support/pipewire-session.sh. Ends with the command's status; what it
# started ends with it.
set -u
if [ $# -eq 0 ]; then
    echo "usage: $0 <command> [args...]" >&2
    exit 2
fi
portal=/usr/libexec/xdg-desktop-portal
for tool in Xvfb gdbus dbus-update-activation-environment "$portal"; do
    if ! command -v "$tool" >/dev/null; then
        echo "browser-desktop: $tool is missing (packages xvfb, libglib2.0-bin, dbus-bin, xdg-desktop-portal)" >&2
        exit 127
    fi
done

. "$(dirname "$0")/../support/wait-for.sh"

dir=$(mktemp -d "${TMPDIR:-/tmp}/lumeport-desktop.XXXXXX") || exit 1
children=()
command_pid=
# The portal starts the document portal through the bus, which mounts its
# file system in the session's runtime folder: it is ended too, so that the
# folder can go with the session.
stop_document_portal() {
    local reply pid
    reply=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.portal.Documents 2>/dev/null) ||
        return 0
    pid=$(echo "$reply" | sed -n 's/.*uint32 \([0-9]*\).*/\1/p')
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
    wait_for 50 '! mountpoint -q "${XDG_RUNTIME_DIR:-/nonexistent}/doc"' || true
}
cleanup() {
    [ -n "$command_pid" ] && kill "$command_pid" 2>/dev/null && wait "$command_pid" 2>/dev/null
    for pid in "${children[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${children[@]}"; do wait "$pid" 2>/dev/null; done
    stop_document_portal
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

# A free display: the server writes its number once it listens.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
children+=($!)
if ! wait_for 100 '[ -s "$dir/display" ]'; then
    echo "browser-desktop: Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$(tr -d '\n' <"$dir/display")"
export XDG_CURRENT_DESKTOP=GNOME
# The portal backends (and a portal a caller starts first) are started by
# the bus: they need the display and the PipeWire session too.
dbus-update-activation-environment DISPLAY XDG_CURRENT_DESKTOP XDG_RUNTIME_DIR PIPEWIRE_RUNTIME_DIR || exit 1

store=(--session --dest org.freedesktop.impl.portal.PermissionStore
       --object-path /org/freedesktop/impl/portal/PermissionStore)
if ! gdbus call "${store[@]}" --method org.freedesktop.impl.portal.PermissionStore.SetPermission \
        devices true camera "" "['yes']" >/dev/null; then
    echo "browser-desktop: the permission store refused the camera permission" >&2
    exit 1
fi

"$portal" --replace >"$dir/portal.log" 2>&1 &
children+=($!)
camera=(--session --dest org.freedesktop.portal.Desktop --object-path /org/freedesktop/portal/desktop
        --method org.freedesktop.DBus.Properties.Get org.freedesktop.portal.Camera IsCameraPresent)
if ! wait_for 100 'gdbus call "${camera[@]}" >/dev/null 2>&1'; then
    echo "browser-desktop: the camera portal does not answer; its log:" >&2
    cat "$dir/portal.log" >&2
    exit 1
fi

"$@" &
command_pid=$!
wait "$command_pid"
status=$?
command_pid=
exit $status
