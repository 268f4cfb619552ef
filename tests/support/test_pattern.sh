# Sourced by scripts: tells the camera simulator's test pattern from any
# other picture in a raw RGB frame (1024 x 768, 3 bytes a pixel), such as a
# GStreamer client writes with video/x-raw,format=RGB.
#
#   rgb_at X Y FILE           the red, green and blue bytes of pixel X, Y
#   shows_test_pattern FILE   true when FILE shows the test pattern

# Red, green, blue and white corner blocks on grey: the simulator's test
# pattern, drawn 1024 x 768 or centred at 640 x 480 on the 1024 x 768 frame.
rgb_at() { od -An -tu1 -j $((($2 * 1024 + $1) * 3)) -N3 "$3"; }
near() {
    local actual=($1) expected=($2) i d
    for i in 0 1 2; do
        d=$((actual[i] - expected[i]))
        [ "${d#-}" -le 40 ] || return 1
    done
}
shows_test_pattern() {
    local frame="$1" geometry left top w h ok x y colour
    [ "$(stat -c %s "$frame")" -eq $((1024 * 768 * 3)) ] || return 1
    for geometry in "0 0 1024 768" "192 144 640 480"; do
        read -r left top w h <<<"$geometry"
        ok=1
        while read -r x y colour; do
            near "$(rgb_at $((left + x)) $((top + y)) "$frame")" "$colour" || { ok=0; break; }
        done <<EOF
$((w / 16)) $((h / 16)) 255 0 0
$((15 * w / 16)) $((h / 16)) 0 255 0
$((w / 16)) $((15 * h / 16)) 0 0 255
$((15 * w / 16)) $((15 * h / 16)) 255 255 255
$((w / 2)) $((15 * h / 16)) 128 128 128
EOF
        [ "$ok" = 1 ] && return 0
    done
    return 1
}
