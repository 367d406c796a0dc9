#!/bin/sh
# installer-archive.sh OUT CACHE: makes the data archive OUT with the Debian 12
# network installer (package debian-installer-12-netboot-amd64, downloaded
# into CACHE, never installed): its text-mode kernel and initrd, the initrd
# recompressed with xz, and a menu on screen and serial console that starts
# the installer by default. `make installer-archive` runs it.
set -u
me=installer-archive
[ $# -eq 2 ] || { echo "usage: installer-archive.sh OUT CACHE" >&2; exit 2; }
out=$1
cache=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/debs.sh"

for tool in apt-get dpkg-deb gzip xz xorriso; do
  command -v $tool > /dev/null 2>&1 || { echo "$me: $tool not found (make deps installs it)" >&2; exit 1; }
done
mkdir -p "$(dirname "$out")" "$cache" || exit 1
stage="$out.d"
rm -rf "$stage"
trap 'rm -rf "$stage"' EXIT
trap 'exit 1' HUP INT TERM
mkdir -p "$stage/boot/grub" "$stage/install" "$stage/deb" || exit 1

deb=$(deb_fetch "$cache" debian-installer-12-netboot-amd64) || exit 1
images=./usr/lib/debian-installer/images/12/amd64/text/debian-installer/amd64
deb_extract "$deb" "$stage/deb" "$images/linux" "$images/initrd.gz" || exit 1
mv "$stage/deb/$images/linux" "$stage/install/vmlinuz" || exit 1
# xz, as the kernel's decompressor takes it: CRC-32 check, one block.
gzip -dc "$stage/deb/$images/initrd.gz" | xz -9 --check=crc32 -T1 > "$stage/install/initrd.xz" \
  || { echo "$me: cannot recompress the installer's initrd" >&2; exit 1; }
rm -rf "$stage/deb"

cat > "$stage/boot/grub/grub.cfg" <<'EOF'
# Debian 12 network installer. The archive is the root: every path is inside it.
# No insmod: the modules are those built into the disk's GRUB images.
serial --unit=0 --speed=115200
terminal_input console serial
terminal_output console serial
set timeout=5
set default=0

# The installer runs on the screen and on the serial console (ttyS0) alike.
menuentry "Install Debian 12" {
  linux /install/vmlinuz console=tty0 console=ttyS0,115200 --- quiet
  initrd /install/initrd.xz
}
menuentry "Install Debian 12, expert mode" {
  linux /install/vmlinuz priority=low console=tty0 console=ttyS0,115200 ---
  initrd /install/initrd.xz
}
menuentry "Rescue a Debian system" {
  linux /install/vmlinuz rescue/enable=true console=tty0 console=ttyS0,115200 --- quiet
  initrd /install/initrd.xz
}
menuentry "Reboot" {
  reboot
}
menuentry "Halt" {
  halt
}
EOF

sh "$here/mkfba" "$stage" "$out"
