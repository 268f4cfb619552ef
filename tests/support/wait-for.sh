# Sourced by the test session scripts.
# wait_for TENTHS CONDITION...: waits up to TENTHS tenths of a second until
# the shell condition holds; status 0 once it does, 1 when the time is up.
wait_for() {
    local tries=$1
    shift
    while [ "$tries" -gt 0 ]; do
        if eval "$@"; then return 0; fi
        sleep 0.1
        tries=$((tries - 1))
    done
    return 1
}
