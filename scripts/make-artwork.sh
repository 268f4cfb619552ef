#!/bin/sh
# Draws the status screens the virtual camera shows in place of live frames,
# once for each frame size it offers video applications:
#   1024x768  the size the application sends: JPEG files in resources/app
#             (the default screen also in resources/extension);
#   1280x720  laid out for 16:9, in resources/extension/screens/1280x720;
#   640x480   in resources/extension/screens/640x480.
# Every size is drawn from the same texts and shapes, with fonts and
# geometry scaled to it, so that the text of each is rendered at its own
# size rather than scaled from another. The 1024x768 drawing uses the
# unscaled figures, so its files come out as before. The generated files
# are committed, so a build needs no image tools; run this again only
# after changing a text or the look.
#
# Needs ImageMagick and the DejaVu fonts:
#   apt-get install -y imagemagick fonts-dejavu-core
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
app="$root/resources/app"
extension="$root/resources/extension"

# The real ImageMagick, not a wrapper earlier on PATH.
convert=${CONVERT:-/usr/bin/convert}
fonts=/usr/share/fonts/truetype/dejavu
regular="$fonts/DejaVuSans.ttf"
bold="$fonts/DejaVuSans-Bold.ttf"
for need in "$convert" "$regular" "$bold"; do
    if [ ! -e "$need" ]; then
        echo "make-artwork.sh: $need is missing (apt-get install -y imagemagick fonts-dejavu-core)" >&2
        exit 1
    fi
done

# The look shared by every screen. The background is flat so that the
# corners of every screen decode to the same known colour.
background='#1F2B38'
brand='#9FB3C8'
title_colour='#F2F5F8'
body_colour='#C9D4DF'
calm='#4FB3BF'     # the default screen
notice='#E8B04A'   # conditions the user can put right at the camera

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The figures below are those of the 1024x768 screen. Each size draws them
# at scale: the largest that fits the 4:3 design into the frame (1 at
# 1024x768, 0.9375 at 1280x720, 0.625 at 640x480). Across a wider frame
# the design stays centred; the header runs from margin to margin and the
# text blocks grow by the extra width, so a 16:9 screen is filled, not
# pillarboxed.
use_size() { # use_size WIDTH HEIGHT
    width=$1
    height=$2
    scale=$(awk -v w="$1" -v h="$2" 'BEGIN { s = w / 1024; if (h / 768 < s) s = h / 768; printf "%.10g", s }')
    extra=$(awk -v w="$1" -v s="$scale" 'BEGIN { printf "%.10g", w - 1024 * s }')
}

# A length (font size, stroke, radius, vertical position): the figure at
# scale, as a plain number ("42" at 1024x768, "26.25" at 640x480).
len() { awk -v v="$1" -v s="$scale" 'BEGIN { printf "%.10g", v * s }'; }
# The same, rounded to whole pixels (offsets and sizes of whole images).
whole() { awk -v v="$1" -v s="$scale" 'BEGIN { printf "%d", int(v * s + 0.5) }'; }
# A horizontal position: the figure's distance from the centre at scale.
xpos() { awk -v v="$1" -v s="$scale" -v w="$width" 'BEGIN { printf "%.10g", w / 2 + (v - 512) * s }'; }
# A point "x,y" of the design.
pt() { echo "$(xpos "$1"),$(len "$2")"; }
# The width of a text block: the figure at scale, plus the extra width.
block() { awk -v v="$1" -v s="$scale" -v e="$extra" 'BEGIN { printf "%d", int(v * s + e + 0.5) }'; }

# A block of centred, wrapped text: text_block FILE FONT SIZE COLOUR WIDTH TEXT
text_block() {
    "$convert" -background none -fill "$4" -font "$2" -pointsize "$(len "$3")" -size "$(block "$5")x" \
        -gravity center -interline-spacing "$(len 6)" caption:"$6" "$1"
}

# The frame of every screen: background, product name, accent rule.
frame() { # frame FILE ACCENT
    margin=$(len 64)
    "$convert" -size "${width}x${height}" "xc:$background" \
        -font "$regular" -pointsize "$(len 24)" -fill "$brand" -annotate "+$margin+$(len 72)" 'Corvane Lumeport' \
        -fill "$2" -draw "rectangle $margin,$(len 96) $(awk -v w="$width" -v m="$margin" 'BEGIN { printf "%.10g", w - m }'),$(len 98)" \
        "$1"
}

# A notice sign: a ring with an exclamation mark, centred at (512, 250).
notice_sign() { # notice_sign FILE ACCENT
    "$convert" "$1" -fill none -stroke "$2" -strokewidth "$(len 8)" -draw "circle $(pt 512 250) $(pt 512 320)" \
        -stroke none -fill "$2" -draw "roundrectangle $(pt 505 206) $(pt 519 266) $(len 6),$(len 6)" \
        -draw "circle $(pt 512 290) $(pt 512 299)" \
        "$1"
}

# A camera outline with its lens, centred at (512, 250).
camera_sign() { # camera_sign FILE ACCENT
    "$convert" "$1" -fill none -stroke "$2" -strokewidth "$(len 8)" \
        -draw "roundrectangle $(pt 412 195) $(pt 612 325) $(len 18),$(len 18)" \
        -draw "circle $(pt 512 260) $(pt 512 302)" \
        -stroke none -fill "$2" -draw "polygon $(pt 462 199) $(pt 484 166) $(pt 540 166) $(pt 562 199)" \
        -draw "circle $(pt 580 222) $(pt 580 230)" \
        "$1"
}

# A pause sign: a ring with two bars, centred at (512, 250).
pause_sign() { # pause_sign FILE ACCENT
    "$convert" "$1" -fill none -stroke "$2" -strokewidth "$(len 8)" -draw "circle $(pt 512 250) $(pt 512 320)" \
        -stroke none -fill "$2" -draw "roundrectangle $(pt 484 215) $(pt 502 285) $(len 5),$(len 5)" \
        -draw "roundrectangle $(pt 522 215) $(pt 540 285) $(len 5),$(len 5)" \
        "$1"
}

# compose FILE TITLE BODY: the title and, below it however many lines it
# takes, the body, under the sign.
compose() {
    text_block "$work/title.png" "$bold" 42 "$title_colour" 900 "$2"
    text_block "$work/body.png" "$regular" 28 "$body_colour" 840 "$3"
    "$convert" -background none "$work/title.png" -size "1x$(whole 36)" xc:none "$work/body.png" \
        -gravity center -append "$work/text.png"
    "$convert" "$1" "$work/text.png" -gravity north -geometry "+0+$(whole 380)" -composite "$1"
}

write_jpeg() { # write_jpeg FROM TO
    "$convert" "$1" -strip -sampling-factor 4:4:4 -quality 92 "jpg:$2"
}

# status NAME TITLE BODY: one condition screen, into $out.
status() {
    frame "$work/screen.png" "$notice"
    notice_sign "$work/screen.png" "$notice"
    compose "$work/screen.png" "$2" "$3"
    write_jpeg "$work/screen.png" "$out/$1.jpg"
}

# Every screen at the current size, into $out.
draw_screens() {
    mkdir -p "$out"

    # The default screen: shown while there is no camera, while the camera
    # is of another maker, while it is being set up or getting ready, and by
    # the extension while the application feeds nothing. It says what every
    # one of these cases has in common: a Corvane camera is awaited.
    frame "$work/screen.png" "$calm"
    camera_sign "$work/screen.png" "$calm"
    text_block "$work/name.png" "$bold" 56 "$title_colour" 880 'Corvane Lumeport'
    text_block "$work/connect.png" "$bold" 36 "$calm" 880 'Waiting for the camera'
    # Wrapped to the block's width; a wide frame has room for each sentence
    # on a line of its own.
    connect='Connect a Corvane camera by USB or over the network and switch it on.'
    starts='Live view starts as soon as the camera is ready.'
    if [ "$extra" = 0 ]; then body="$connect $starts"; else body="$connect\n$starts"; fi
    text_block "$work/body.png" "$regular" 28 "$body_colour" 800 "$body"
    "$convert" "$work/screen.png" \
        "$work/name.png" -gravity north -geometry "+0+$(whole 370)" -composite \
        "$work/connect.png" -gravity north -geometry "+0+$(whole 460)" -composite \
        "$work/body.png" -gravity north -geometry "+0+$(whole 540)" -composite \
        "$work/screen.png"
    write_jpeg "$work/screen.png" "$out/Lumeport_Screen_v1.2.0.jpg"

    status Lumeport_Error_TempRise 'The camera is too hot.' \
        'Let it cool down.\nLive view resumes by itself.'
    status Lumeport_Error_Battery 'The camera battery is low.' \
        'Charge or replace the battery.\nLive view resumes by itself.'
    status Lumeport_Error_NoCard 'The camera has no memory card.' \
        'Insert a memory card.\nLive view resumes by itself.'
    status Lumeport_Error_CardError 'The memory card cannot be used.' \
        'If the card is locked, slide its lock switch back.\nOtherwise insert another card, or format this one\nin the camera (formatting erases its photos).\nLive view resumes by itself.'
    status Lumeport_Error_ExpMode 'This exposure mode does not\nallow live view.' \
        'Set the mode dial to P, S, A or M.\nLive view resumes by itself.'
    status Lumeport_Error_MountAdapterFWVer 'The mount adapter needs\na firmware update.' \
        'Update the firmware of the mount adapter,\nthen connect the camera again.'
    status Lumeport_Error_Bulb 'Bulb or time exposure is set.' \
        'Choose another shutter speed.\nLive view resumes by itself.'
    status Lumeport_Error_Retractable 'The lens is retracted.' \
        'Extend the lens by turning its zoom ring.\nLive view resumes by itself.'
    status Lumeport_Error_NonCPU 'No lens with a CPU is mounted.' \
        'Mount a lens with a CPU, or check that the lens\nis attached firmly.\nLive view resumes by itself.'
    status Lumeport_Error_FEE 'The aperture ring is not\nat its minimum aperture.' \
        'Turn the aperture ring to its largest f-number and lock it.\nLive view resumes by itself.'
    status Lumeport_Error_Mirrorup 'The mirror is locked up.' \
        'Turn mirror lock-up off on the camera.\nLive view resumes by itself.'
    status Lumeport_Error_General 'The camera cannot show\nlive view right now.' \
        'Check the camera for a message and clear it.\nLive view resumes by itself.'
    status Lumeport_Error_OtherApps 'Another application\nis using the camera.' \
        'Quit the other camera or photo-import application,\nor unmount the camera in the file manager.\nLive view resumes by itself.'
    status Lumeport_Error_Setup 'The camera could not be\nprepared for live view.' \
        'Switch the camera off and on again,\nor unplug it and connect it again.'

    # The camera left live view by itself; it is being started again.
    frame "$work/screen.png" "$calm"
    pause_sign "$work/screen.png" "$calm"
    compose "$work/screen.png" 'Live view is paused.' 'The camera has left live view.\nLive view resumes by itself.'
    write_jpeg "$work/screen.png" "$out/Lumeport_Status_LiveViewPaused.jpg"
}

# The application's screens, the default one also in the extension's bundle.
use_size 1024 768
out="$app"
draw_screens
mkdir -p "$extension"
cp "$app/Lumeport_Screen_v1.2.0.jpg" "$extension/Lumeport_Screen_v1.2.0.jpg"

# The extension's drawings for the other sizes it offers.
for size in 1280x720 640x480; do
    use_size "${size%x*}" "${size#*x}"
    out="$extension/screens/$size"
    draw_screens
done

echo "make-artwork.sh: status screens written to $app and $extension/screens"
