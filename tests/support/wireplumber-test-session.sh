# Sourced by the tests of WirePlumber 0.4 configuration, after they set
# required_tools (the programs they run) and work_name (their temporary
# folder's name): skips (exit 77) without those programs or without
# WirePlumber 0.4, runs the test again on a D-Bus session of its own, and
# gives it a private runtime folder, $work, for its PipeWire and
# WirePlumber. The caller's arguments are passed on unchanged.
for tool in $required_tools dbus-run-session; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done
case "$(wireplumber --version 2>/dev/null)" in
*"libwireplumber 0.4."*) ;;
*) echo "skipped: not WirePlumber 0.4"; exit 77 ;;
esac
if [ -z "${LUMEPORT_WIREPLUMBER_TEST_BUS:-}" ]; then
    exec env LUMEPORT_WIREPLUMBER_TEST_BUS=1 dbus-run-session -- "$0" "$@"
fi

. "$(dirname "${BASH_SOURCE[0]}")/wait-for.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/$work_name.XXXXXX") || exit 1
chmod 700 "$work"
export XDG_RUNTIME_DIR=$work PIPEWIRE_RUNTIME_DIR=$work XDG_STATE_HOME=$work/state
unset PIPEWIRE_REMOTE PIPEWIRE_CORE WIREPLUMBER_CONFIG_DIR WIREPLUMBER_DATA_DIR
mkdir -p "$work/state"
