#!/bin/bash
# Fails when a file of src/ includes a header of a room it must not see:
# common < ptp, display < camera < controller < app; the extension and the
# uninstaller are programs of their own. src/platform sees every room, and
# only the main files (main.cpp, main_*.cpp, main_*.h) see src/platform. Usage: room_includes_test.sh SRC_DIR
set -u
src=${1:?usage: room_includes_test.sh SRC_DIR}
cd "$src" || exit 2

# The rooms each room may include besides itself.
declare -A sees=(
    [common]=""
    [ptp]="common display"        # live-view records hold the decoded JPEG
    [display]="common"
    [camera]="common ptp display"
    [controller]="common ptp display camera"
    [app]="common ptp display camera controller"
    [extension]="common display app/settings" # the shared settings, read for pictureFit
    [uninstaller]="common app/settings" # the settings library both programs share
)

failures=0
for room in "${!sees[@]}"; do
    [ -d "$room" ] || continue
    while IFS= read -r hit; do
        file=${hit%%:*}
        header=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"${hit#*:}")
        [[ $header == */* ]] || continue
        [[ $header == "$room"/* ]] && continue
        # The main files: main.cpp and its helpers main_*.cpp, main_*.h.
        [[ $header == platform/* && $(basename "$file") =~ ^main(_[a-z_]+)?\.(cpp|h)$ ]] && continue
        allowed=0
        for other in ${sees[$room]}; do
            [[ $header == "$other"/* ]] && allowed=1
        done
        if [ "$allowed" = 0 ]; then
            echo "upward include: src/$file includes \"$header\""
            failures=$((failures + 1))
        fi
    done < <(grep -rn --include='*.h' --include='*.cpp' '^[[:space:]]*#include "' "$room" | sed -E 's/^([^:]+):[0-9]+:/\1:/')
done

# Rooms that exist in src/ but have no rule here are a mistake too.
for dir in */; do
    dir=${dir%/}
    [[ $dir == platform || -v sees[$dir] ]] || { echo "no include rule for src/$dir"; failures=$((failures + 1)); }
done

[ "$failures" -eq 0 ] && echo "PASS: no upward include in $src"
[ "$failures" -eq 0 ]
