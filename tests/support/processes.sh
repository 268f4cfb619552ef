# Sourced by scripts that stop what they started, also detached programs:
#
#   processes_under FOLDER   the ids of the processes whose program lies under FOLDER

processes_under() {
    local proc exe
    for proc in /proc/[0-9]*; do
        exe=$(readlink "$proc/exe" 2>/dev/null) || continue
        case "$exe" in "$1"/*) echo "${proc#/proc/}" ;; esac
    done
}
