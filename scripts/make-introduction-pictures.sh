#!/bin/sh
# Draws the introduction window's pictures (resources/app/Introduction_*.png):
# what allowing the camera extension does. The camera feeds Corvane
# Lumeport, the extension publishes the camera "Corvane Lumeport", and video
# applications list it among their cameras. The two pictures differ in the
# line that says how the extension keeps running: as a user service of the
# session, or as a background program that Corvane Lumeport looks after.
# The files are committed; run this again only after changing the look.
#
# Needs ImageMagick and the DejaVu fonts:
#   apt-get install -y imagemagick fonts-dejavu-core
set -eu

here=$(cd "$(dirname "$0")" && pwd)
out="$(dirname "$here")/resources/app"

# The real ImageMagick, not a wrapper earlier on PATH.
convert=${CONVERT:-/usr/bin/convert}
fonts=/usr/share/fonts/truetype/dejavu
regular="$fonts/DejaVuSans.ttf"
bold="$fonts/DejaVuSans-Bold.ttf"
for need in "$convert" "$regular" "$bold"; do
    if [ ! -e "$need" ]; then
        echo "make-introduction-pictures.sh: $need is missing (apt-get install -y imagemagick fonts-dejavu-core)" >&2
        exit 1
    fi
done

ink='#1F2B38'
muted='#5A6B7D'
accent='#2F7DD1'
panel='#FFFFFF'
line='#C9D3DE'

# draw NAME "how it keeps running"
draw() {
    name=$1
    running=$2
    "$convert" -size 720x360 xc:'#EEF2F6' \
        -stroke "$line" -strokewidth 2 -fill "$panel" \
        -draw "roundrectangle 24,64 196,250 14,14" \
        -draw "roundrectangle 268,64 452,250 14,14" \
        -draw "roundrectangle 524,64 696,250 14,14" \
        \
        -stroke none -fill "$ink" \
        -draw "roundrectangle 62,108 158,168 10,10" \
        -draw "rectangle 84,96 112,110" \
        -fill '#3A4A5C' -draw "circle 110,138 110,160" \
        -fill '#9CC3EE' -draw "circle 110,138 110,150" \
        -fill '#F2B33D' -draw "circle 142,118 142,122" \
        \
        -fill "$accent" -draw "roundrectangle 322,92 398,144 8,8" \
        -fill "$panel" -draw "polygon 398,106 424,94 424,142 398,130" \
        -fill "$accent" -draw "polygon 398,106 418,96 418,140 398,130" \
        -fill "$panel" -draw "circle 346,118 346,128" \
        \
        -fill '#DDE4EC' -draw "rectangle 540,84 680,102" \
        -fill '#F26B5E' -draw "circle 550,93 550,97" \
        -fill '#F2B33D' -draw "circle 562,93 562,97" \
        -fill '#5DBB63' -draw "circle 574,93 574,97" \
        -stroke "$line" -strokewidth 1 -fill "$panel" -draw "rectangle 540,126 680,204" \
        -stroke none -fill "$accent" -draw "rectangle 541,151 679,176" \
        \
        -stroke "$accent" -strokewidth 4 -fill none \
        -draw "line 204,157 254,157" -draw "line 460,157 510,157" \
        -stroke none -fill "$accent" \
        -draw "polygon 254,147 266,157 254,167" -draw "polygon 510,147 522,157 510,167" \
        \
        -font "$bold" -fill "$ink" -pointsize 22 -gravity north -annotate +0+18 'After you allow the camera extension' \
        -pointsize 15 \
        -annotate -250+190 'Your camera' \
        -annotate +0+168 'Lumeport' -annotate +0+188 'Camera Extension' \
        -annotate +250+208 'Your video app' \
        -font "$regular" -fill "$muted" -pointsize 12 \
        -annotate -250+212 'Corvane, by USB' -annotate -250+228 'or network' \
        -annotate +0+212 'publishes the camera' -annotate +0+228 '“Corvane Lumeport”' \
        -annotate +250+230 'lists it as a camera' \
        -gravity northwest -fill "$ink" \
        -annotate +546+110 'Camera' \
        -annotate +548+133 'Built-in camera' \
        -fill "$panel" -font "$bold" -annotate +548+158 'Corvane Lumeport' \
        -fill "$ink" -font "$regular" -annotate +548+183 'Screen capture' \
        -font "$regular" -fill "$ink" -pointsize 15 -gravity north \
        -annotate +0+276 "$running" \
        -fill "$muted" -pointsize 13 \
        -annotate +0+304 'It runs for your user only. The Corvane Lumeport Uninstaller removes it again.' \
        "$out/$name.png"
}

draw Introduction_UserService 'It starts as a user service with your session and is restarted if it stops.'
draw Introduction_Process 'It runs in the background of your session; Corvane Lumeport starts it again if it stops.'
