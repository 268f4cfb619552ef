#!/bin/bash
# extract-vmlinux.sh BZIMAGE OUT: writes the uncompressed ELF kernel held in
# an x86 bzImage to OUT. QEMU boots that ELF straight through its PVH entry
# point, without firmware. The boot header says where the compressed payload
# lies (setup_sects at 0x1f1, payload_offset at 0x248 and payload_length at
# 0x24c, counted from the end of the setup code); its first bytes say how it
# is compressed.
set -euo pipefail
if [ $# -ne 2 ]; then
    echo "usage: $0 BZIMAGE OUT" >&2
    exit 2
fi
image=$1
out=$2

# read_le OFFSET BYTES: an unsigned little-endian number from the image.
read_le() {
    od -An -t "u$2" -j "$1" -N "$2" "$image" | tr -d ' \n'
}

if [ "$(od -An -c -j $((0x202)) -N 4 "$image" | tr -d ' ')" != "HdrS" ]; then
    echo "extract-vmlinux: $image is not a bzImage" >&2
    exit 1
fi
setup_sects=$(read_le $((0x1f1)) 1)
[ "$setup_sects" -eq 0 ] && setup_sects=4
payload_offset=$(read_le $((0x248)) 4)
payload_length=$(read_le $((0x24c)) 4)
start=$(( (setup_sects + 1) * 512 + payload_offset ))

payload() {
    dd if="$image" iflag=skip_bytes,count_bytes skip="$start" count="$payload_length" status=none
}
magic=$(od -An -t x1 -j "$start" -N 6 "$image" | tr -d ' \n')
case "$magic" in
    fd377a585a00) decompress=(xz -dc --single-stream) ;;
    1f8b*) decompress=(gzip -dc) ;;
    28b52ffd*) decompress=(zstd -dcq) ;;
    *) echo "extract-vmlinux: unknown payload compression (first bytes $magic)" >&2; exit 1 ;;
esac
# The payload ends with its uncompressed size, which gzip warns about.
payload | { "${decompress[@]}" 2>/dev/null || true; } >"$out.part"
if [ "$(od -An -c -N 4 "$out.part" | tr -d ' ')" != "177ELF" ]; then
    rm -f "$out.part"
    echo "extract-vmlinux: the payload of $image did not decompress to an ELF kernel" >&2
    exit 1
fi
mv "$out.part" "$out"
