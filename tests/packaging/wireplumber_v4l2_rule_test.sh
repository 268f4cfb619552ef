#!/bin/bash
# The WirePlumber 0.4 fragment that keeps the "Corvane Lumeport" loopback
# device out of PipeWire's camera list, in this machine's WirePlumber: with
# the fragment in a configuration folder of its own, WirePlumber starts,
# keeps running and logs no error, and the rule is in v4l2_monitor.rules as
# the V4L2 monitor reads it (a probe fragment that runs after it fails the
# configuration otherwise). The probe alone must stop WirePlumber: that is
# what shows the probe can fail. On a private PipeWire of its own.
#
#   wireplumber_v4l2_rule_test.sh FRAGMENT
#
# Exit 77 (skipped) without WirePlumber 0.4.
set -u
fragment=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)

required_tools="pipewire wireplumber pw-cli"
work_name=lumeport-wp-rule
. "$here/../support/wireplumber-test-session.sh"
pipewire_pid=
wireplumber_pid=
cleanup() {
    [ -n "$wireplumber_pid" ] && kill "$wireplumber_pid" 2>/dev/null && wait "$wireplumber_pid" 2>/dev/null
    [ -n "$pipewire_pid" ] && kill "$pipewire_pid" 2>/dev/null && wait "$pipewire_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

pipewire >"$work/pipewire.log" 2>&1 &
pipewire_pid=$!
wait_for 100 '[ -S "$work/pipewire-0" ] && pw-cli info 0 >/dev/null 2>&1' ||
    { echo "FAIL: PipeWire did not start"; cat "$work/pipewire.log"; exit 1; }

# Fails the configuration unless a rule matches exactly our device.
cat >"$work/probe.lua" <<'EOF'
local function isOurs (rule)
  local driver, card = false, false
  for _, match in ipairs (rule.matches or {}) do
    for _, c in ipairs (match) do
      if c[1] == "api.v4l2.cap.driver" and c[2] == "equals" and c[3] == "v4l2 loopback" then driver = true end
      if c[1] == "api.v4l2.cap.card" and c[2] == "equals" and c[3] == "Corvane Lumeport" then card = true end
    end
  end
  local props = rule.apply_properties or {}
  return driver and card and props["node.disabled"] == true and props["device.disabled"] == true
end
local found = false
for _, rule in ipairs (v4l2_monitor.rules) do
  if isOurs (rule) then found = true end
end
if not found then error ("lumeport probe: the Corvane Lumeport V4L2 rule is missing") end
EOF

# Runs WirePlumber with the given fragments; status 0 while it serves
# (default metadata exported) and still runs two seconds later.
run_wireplumber() {
    local config=$work/config-$1
    shift
    mkdir -p "$config/wireplumber/main.lua.d"
    for file in "$@"; do cp "$file" "$config/wireplumber/main.lua.d/"; done
    XDG_CONFIG_HOME=$config wireplumber >"$config/wireplumber.log" 2>&1 &
    wireplumber_pid=$!
    local status=1
    if wait_for 50 'pw-cli ls Metadata 2>/dev/null | grep -q "metadata.name = \"default\""'; then
        sleep 2
        kill -0 "$wireplumber_pid" 2>/dev/null && status=0
    fi
    kill "$wireplumber_pid" 2>/dev/null
    wait "$wireplumber_pid" 2>/dev/null
    wireplumber_pid=
    # Its objects go with it before the next one starts.
    wait_for 50 '! pw-cli ls Metadata 2>/dev/null | grep -q "metadata.name = \"default\""'
    return $status
}

failures=0
cp "$work/probe.lua" "$work/95-lumeport-probe.lua"
if run_wireplumber with-rule "$fragment" "$work/95-lumeport-probe.lua"; then
    # Error lines, and anything that names the fragment or the product.
    if grep -E '^E |60-corvane-lumeport|Lumeport' "$work/config-with-rule/wireplumber.log"; then
        echo "FAIL: WirePlumber logged an error or a warning of the fragment"
        failures=$((failures + 1))
    else
        echo "ok    WirePlumber runs with the fragment, and the rule is in v4l2_monitor.rules"
    fi
else
    echo "FAIL: WirePlumber did not keep running with the fragment; its log:"
    cat "$work/config-with-rule/wireplumber.log"
    failures=$((failures + 1))
fi
if run_wireplumber probe-alone "$work/95-lumeport-probe.lua"; then
    echo "FAIL: the probe did not notice a missing rule"
    failures=$((failures + 1))
elif ! grep -q "lumeport probe" "$work/config-probe-alone/wireplumber.log"; then
    echo "FAIL: WirePlumber stopped without the probe's message; its log:"
    cat "$work/config-probe-alone/wireplumber.log"
    failures=$((failures + 1))
else
    echo "ok    without the fragment the probe stops WirePlumber"
fi
exit $((failures > 0))
