#!/usr/bin/env bash
# The Debian package from build to removal, on a throw-away machine as root:
# builds corvane-lumeport_<version>_amd64.deb, checks it with lintian,
# installs it with apt-get, checks the installed layout and versions, runs
# the installed programs against the camera simulator on a private PipeWire
# session until a GStreamer client receives a live frame, then removes the
# package and checks that nothing of it is left. Last it installs the
# package again and removes it with the installed uninstaller.
#
#   package_test.sh BUILD_DIR PROJECT_VERSION
#
# Installing into the system is acceptable only where LUMEPORT_PACKAGING_TEST=1
# says so; otherwise the test reports itself skipped (exit 77).
set -euo pipefail
if [ "${LUMEPORT_PACKAGING_TEST:-}" != 1 ]; then
    echo "package_test: skipped (installs into the system; set LUMEPORT_PACKAGING_TEST=1 on a throw-away machine)"
    exit 77
fi
build_dir="$(realpath -m "$1")"
version="$2"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
[ "$(id -u)" -eq 0 ] || { echo "package_test: must run as root" >&2; exit 1; }

package=corvane-lumeport
prefix=/opt/corvane/lumeport
app_bundle="$prefix/corvane-lumeport"
extension_id=com.corvane.lumeport.camera-extension
extension_bundle="$app_bundle/systemextensions/$extension_id"
uninstaller_bundle="$prefix/corvane-lumeport-uninstaller"
app_id=com.corvane.lumeport
uninstaller_id=com.corvane.lumeport.uninstaller
export DEBIAN_FRONTEND=noninteractive

work="$(mktemp -d "${TMPDIR:-/tmp}/lumeport-package-test.XXXXXX")"
failures=0
check() {
    local what="$1"
    shift
    if "$@"; then echo "ok    $what"; else echo "FAIL  $what"; failures=$((failures + 1)); fi
}
installed() {
    local status
    status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null) || return 1
    [ -n "$status" ] && [ "$status" != not-installed ]
}
purge_package() { if installed; then apt-get purge -y -q "$package" >"$work/purge.log" 2>&1 || true; fi; }
cleanup() {
    purge_package
    rm -rf "$work" "${live_work:-}"
}
trap cleanup EXIT

# A run that stopped half-way leaves its installation behind.
purge_package

echo "== build"
deb="$("$root/scripts/package.sh" --build-dir "$build_dir" --also lumeport-camera-sim 2>"$work/package.log" | tail -n 1)" ||
    { cat "$work/package.log" >&2; exit 1; }
check "the package is named ${package}_${version}_amd64.deb" test "$(basename "$deb")" = "${package}_${version}_amd64.deb"

recommends() { dpkg-deb -f "$deb" Recommends | tr ',' '\n' | grep -qx "[[:space:]]*$1"; }
check "the package recommends xdg-desktop-portal (browsers reach the camera through it)" recommends xdg-desktop-portal
check "the package recommends v4l2loopback-dkms (the V4L2 camera device)" recommends v4l2loopback-dkms

echo "== lintian"
lintian --fail-on error --info "$deb" | tee "$work/lintian.log" || true
check "lintian reports no errors" lintian --fail-on error "$deb"

echo "== install"
(cd "$(dirname "$deb")" && apt-get install -y -q "./$(basename "$deb")") >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; exit 1; }
check "dpkg knows version $version" test "$(dpkg-query -W -f='${Version}' "$package")" = "$version"
dpkg -L "$package" >"$work/package-files"

echo "== layout"
short_version="${version%.*}"
bundle_version="${version##*.}"
info_is() { # bundle identifier name
    local info="$1/info.json"
    grep -qF "\"CFBundleIdentifier\": \"$2\"" "$info" &&
        grep -qF "\"CFBundleName\": \"$3\"" "$info" &&
        grep -qF "\"CFBundleShortVersionString\": \"$short_version\"" "$info" &&
        grep -qF "\"CFBundleVersion\": \"$bundle_version\"" "$info"
}
check "application bundle" info_is "$app_bundle" "$app_id" "Corvane Lumeport"
check "embedded extension bundle" info_is "$extension_bundle" "$extension_id" "Lumeport Camera Extension"
check "uninstaller bundle" info_is "$uninstaller_bundle" "$uninstaller_id" "Corvane Lumeport Uninstaller"
for program in "$app_bundle/bin/corvane-lumeport" "$extension_bundle/bin/lumeport-camera-extension" \
    "$uninstaller_bundle/bin/corvane-lumeport-uninstaller"; do
    check "program $program" test -x "$program"
done
for resource in "$app_bundle/resources/Lumeport_Screen_v1.2.0.jpg" "$app_bundle/resources/Lumeport_Error_TempRise.jpg" \
    "$app_bundle/resources/app-texts.en.json" "$app_bundle/resources/lumeport-camera-extension.service.in" \
    "$extension_bundle/resources/Lumeport_Screen_v1.2.0.jpg" "$extension_bundle/resources/Lumeport_Error_TempRise.jpg" \
    "$extension_bundle/resources/screens/1280x720/Lumeport_Screen_v1.2.0.jpg" \
    "$extension_bundle/resources/screens/640x480/Lumeport_Error_TempRise.jpg" \
    "$uninstaller_bundle/resources/uninstall.sh" "$uninstaller_bundle/resources/remove.sh" \
    "$uninstaller_bundle/resources/uninstaller-strings.en.json"; do
    check "resource $resource" test -s "$resource"
done
check "program $app_bundle/bin/lumeport-camera-probe" test -x "$app_bundle/bin/lumeport-camera-probe"
quietly() { "$@" >/dev/null; }
check "help of the installed application" quietly "$app_bundle/bin/corvane-lumeport" --help
check "help of the installed camera probe" quietly "$app_bundle/bin/lumeport-camera-probe" --help
# The commands a user types are links on the PATH into the bundles.
for program in "$app_bundle/bin/corvane-lumeport" "$app_bundle/bin/lumeport-camera-probe" \
    "$uninstaller_bundle/bin/corvane-lumeport-uninstaller"; do
    link="/usr/bin/$(basename "$program")"
    check "$link links to $program" bash -c "[ -L '$link' ] && [ \"\$(readlink '$link')\" = '$program' ]"
    check "manual page of $(basename "$program")" test -s "/usr/share/man/man1/$(basename "$program").1.gz"
done
on_path() { env -i PATH=/usr/bin:/bin "$@" >/dev/null; }
check "corvane-lumeport --help from the PATH" on_path corvane-lumeport --help
check "lumeport-camera-probe --help from the PATH" on_path lumeport-camera-probe --help
# The programs were built for this location, not for the build tree.
check "no program points into the build tree" bash -c "! grep -rlF '$build_dir' '$prefix'"
check "the extension admits the installed application" grep -qF "$app_bundle/bin/corvane-lumeport" \
    "$extension_bundle/bin/lumeport-camera-extension"
check "the uninstaller launches the installed application" grep -qF "$app_bundle/bin/corvane-lumeport" \
    "$uninstaller_bundle/bin/corvane-lumeport-uninstaller"

entries=(/usr/share/applications/$app_id.desktop /usr/share/applications/$uninstaller_id.desktop
         /etc/xdg/autostart/$app_id.desktop)
for entry in "${entries[@]}"; do
    check "valid desktop entry $entry" desktop-file-validate "$entry"
    # The program an entry stands for: its TryExec, else the first word of Exec.
    exec_path="$(sed -n 's/^TryExec=//p' "$entry")"
    [ -n "$exec_path" ] || exec_path="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")"
    check "$entry starts an installed program" test -x "$exec_path"
done
check "menu entry starts the application" grep -qx "Exec=$app_bundle/bin/corvane-lumeport" /usr/share/applications/$app_id.desktop
check "autostart entry starts the user unit, else the application" grep -qxF \
    "Exec=sh -c \"systemctl --user start corvane-lumeport.service 2>/dev/null || exec $app_bundle/bin/corvane-lumeport\"" \
    /etc/xdg/autostart/$app_id.desktop
unit=/usr/lib/systemd/user/corvane-lumeport.service
check "user unit runs the application" grep -qx "ExecStart=$app_bundle/bin/corvane-lumeport" "$unit"
check "user unit restarts on the restart status within a second" bash -c "
    grep -qx 'RestartForceExitStatus=75' '$unit' && grep -qx 'Restart=on-abnormal' '$unit' &&
    grep -qx 'RestartSec=500ms' '$unit' && grep -qx 'WantedBy=graphical-session.target' '$unit'"
check "menu entry starts the uninstaller" grep -qx "Exec=$uninstaller_bundle/bin/corvane-lumeport-uninstaller" \
    /usr/share/applications/$uninstaller_id.desktop
check "the autostart entry is a conffile" grep -qx "/etc/xdg/autostart/$app_id.desktop" \
    "/var/lib/dpkg/info/$package.conffiles"

policy=/usr/share/polkit-1/actions/$uninstaller_id.policy
check "polkit policy is well-formed" xmllint --noout "$policy"
for script in uninstall.sh remove.sh; do
    check "polkit allows /bin/sh $script of this installation" \
        grep -qF "<annotate key=\"org.freedesktop.policykit.exec.argv1\">$uninstaller_bundle/resources/$script</annotate>" "$policy"
done
rule=/lib/udev/rules.d/70-lumeport-still-image-cameras.rules
check "udev rule gives the console user still-image cameras" \
    grep -qE '^ENV\{ID_USB_INTERFACES\}=="\*:060101:\*", TAG\+="uaccess"$' "$rule"
fragment=/usr/share/wireplumber/policy.lua.d/60-corvane-lumeport.lua
check "WirePlumber's policy loads the camera's format script through the fragment" bash -c "
    grep -qxF 'local SCRIPT = \"/usr/share/corvane-lumeport/wireplumber/camera-format-streams.lua\"' '$fragment' &&
    grep -qxF 'local LOADER = \"$fragment\"' '$fragment'"
check "the camera's format script" test -s /usr/share/corvane-lumeport/wireplumber/camera-format-streams.lua
v4l2_unit=/lib/systemd/system/corvane-lumeport-v4l2loopback.service
v4l2_script="$app_bundle/resources/corvane-lumeport-v4l2loopback.sh"
v4l2_enabled=/etc/systemd/system/multi-user.target.wants/corvane-lumeport-v4l2loopback.service
check "the V4L2 device's unit runs its script at boot" bash -c "
    grep -qx 'ExecStart=/bin/sh $v4l2_script start' '$v4l2_unit' && grep -qx 'Type=oneshot' '$v4l2_unit' &&
    grep -qx 'WantedBy=multi-user.target' '$v4l2_unit' && test -s '$v4l2_script'"
check "the V4L2 device's unit is enabled" test -L "$v4l2_enabled"
check "the V4L2 device's script does nothing without the module" bash -c "
    [ -d /sys/module/v4l2loopback ] || modinfo v4l2loopback >/dev/null 2>&1 ||
        [ \"\$(sh '$v4l2_script' start | wc -l)\" = 1 ]"
check "WirePlumber 0.4 hides the loopback device" grep -qF '"api.v4l2.cap.card", "equals", "Corvane Lumeport"' \
    /usr/share/wireplumber/main.lua.d/60-corvane-lumeport-v4l2.lua
check "WirePlumber 0.5 hides the loopback device" grep -qF 'api.v4l2.cap.card = "Corvane Lumeport"' \
    /usr/share/wireplumber/wireplumber.conf.d/60-corvane-lumeport-v4l2.conf
check "AppStream metadata names the cameras" grep -qF "ic06isc01ip01" "/usr/share/metainfo/$app_id.metainfo.xml"

echo "== live frame"
# As an ordinary user, the way the product is used: the installed files must
# serve a user other than root, and copies of the application that root runs
# elsewhere on the machine do not count as a second instance.
live_user=nobody
live_work="$(mktemp -d "${TMPDIR:-/tmp}/lumeport-package-live.XXXXXX")"
# The source and build trees may be out of that user's reach: it gets its
# own copies of the simulator and the scripts.
mkdir "$live_work/tools"
cp "$root/tests/support/pipewire-session.sh" "$root/tests/support/wait-for.sh" "$root/tests/support/test_pattern.sh" "$root/tests/support/processes.sh" "$here/live_frame.sh" "$build_dir/bin/lumeport-camera-sim" "$live_work/tools/"
chown -R "$live_user:" "$live_work"
if runuser -u "$live_user" -- env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$live_work/home" TMPDIR="$live_work" \
    "$live_work/tools/pipewire-session.sh" "$live_work/tools/live_frame.sh" "$app_bundle" \
    "$live_work/tools/lumeport-camera-sim" "$live_work"; then
    echo "ok    a GStreamer client received a live frame from the installed programs started from the PATH"
else
    echo "FAIL  a GStreamer client received a live frame from the installed programs started from the PATH"
    failures=$((failures + 1))
fi

echo "== remove"
apt-get remove -y -q "$package" >"$work/remove.log" 2>&1 || { cat "$work/remove.log" >&2; exit 1; }
# dpkg keeps conffiles until the package is purged; the entry left behind
# must not start anything (its TryExec program is gone).
check "after remove only the autostart entry is left, inert" bash -c "
    while read -r path; do
        [ -d \"\$path\" ] && continue
        [ \"\$path\" = /etc/xdg/autostart/$app_id.desktop ] && continue
        [ -e \"\$path\" ] && { echo \"left: \$path\"; exit 1; }
    done <'$work/package-files'
    try=\$(sed -n 's/^TryExec=//p' /etc/xdg/autostart/$app_id.desktop)
    [ -n \"\$try\" ] && [ ! -e \"\$try\" ]"

echo "== purge"
apt-get purge -y -q "$package" >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; exit 1; }
check "dpkg no longer knows the package" bash -c "! dpkg-query -W -f='\${db:Status-Status}\n' $package 2>/dev/null | grep -qv '^not-installed$'"
check "no file of the package is left" bash -c "
    while read -r path; do
        [ -d \"\$path\" ] || [ ! -e \"\$path\" ] || { echo \"left: \$path\"; exit 1; }
    done <'$work/package-files'"
check "no folder of the package is left under /opt" test ! -e /opt/corvane
check "the V4L2 device's unit is neither enabled nor masked after purge" bash -c "
    [ ! -L '$v4l2_enabled' ] && [ ! -L /etc/systemd/system/corvane-lumeport-v4l2loopback.service ]"

echo "== uninstaller"
# Installed again and removed the product's own way: the uninstaller (run
# as root, so its scripts need no password) deactivates the extension and
# removes the installation; purging the package then clears the rest.
(cd "$(dirname "$deb")" && apt-get install -y -q "./$(basename "$deb")") >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; exit 1; }
# In a process namespace of its own where the system allows one, so that
# copies of the application that run elsewhere on the machine (they make a
# newly launched one quit at once) stay out of sight.
isolated=()
if unshare --pid --fork --mount-proc true 2>/dev/null; then isolated=(unshare --pid --fork --mount-proc); fi
if "${isolated[@]}" "$root/tests/support/pipewire-session.sh" "$here/uninstaller_flow.sh" "$prefix" "$work/uninstall"; then
    echo "ok    the installed uninstaller completed"
else
    echo "FAIL  the installed uninstaller completed"
    failures=$((failures + 1))
fi
for path in "$app_bundle" "$uninstaller_bundle" "${entries[@]}" "$policy" "$v4l2_unit" "$v4l2_enabled"; do
    check "the uninstaller removed $path" test ! -e "$path"
done
check "the uninstaller removed the package through the package manager" bash -c "$(declare -f installed); package=$package; ! installed"
purge_package
check "after the uninstaller and purge no file of the package is left" bash -c "
    while read -r path; do
        [ -d \"\$path\" ] || [ ! -e \"\$path\" ] || { echo \"left: \$path\"; exit 1; }
    done <'$work/package-files'"
check "after the uninstaller and purge nothing is left under /opt" test ! -e /opt/corvane

if [ "$failures" -ne 0 ]; then
    echo "package_test: $failures checks failed"
    exit 1
fi
echo "package_test: all checks passed"
