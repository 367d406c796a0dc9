#!/bin/sh
# demo-archive.sh OUT CACHE: makes the demo data archive OUT with mkfba from
# Debian packages (downloaded .debs are kept in CACHE):
#   /boot/grub/grub.cfg       the menu, on screen and serial console
#   /tiny/vmlinuz             a Debian cloud kernel (linux-image-*-cloud-amd64)
#   /tiny/initrd.gz           busybox (busybox-static) whose /init prints
#                             a marker line and powers off
#   /memtest86+x64.bin, .efi  memtest86+ for BIOS and UEFI
# The boot tests read two lines from the serial console; keep them exactly:
#   TAMSEL-DEMO-MENU platform=... lockdown=...
#   TAMSEL-DEMO-SYSTEM: the tiny system has started
set -u
me=demo-archive
[ $# -eq 2 ] || { echo "usage: demo-archive.sh OUT CACHE" >&2; exit 2; }
out=$1
cache=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/debs.sh"

for tool in apt-get apt-cache dpkg-deb cpio gzip xorriso; do
  command -v $tool > /dev/null 2>&1 || { echo "$me: $tool not found (make deps installs it)" >&2; exit 1; }
done
mkdir -p "$(dirname "$out")" "$cache" || exit 1
stage="$out.d"
rm -rf "$stage"
trap 'rm -rf "$stage"' EXIT
trap 'exit 1' HUP INT TERM
mkdir -p "$stage/boot/grub" "$stage/tiny" "$stage/initrd/bin" "$stage/initrd/proc" \
  "$stage/initrd/sys" "$stage/initrd/dev" "$stage/kernel" || exit 1

# The kernel: the cloud flavour is the smallest Debian builds (and signed, so
# it also starts under Secure Boot). The metapackage names the real package.
deb=$(deb_cached "$cache" "linux-image-[0-9]*-cloud-amd64_*.deb")
if [ -z "$deb" ]; then
  kpkg=$(apt-cache depends --important linux-image-cloud-amd64 2>/dev/null \
    | sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*-cloud-amd64\)$/\1/p' | head -n 1)
  [ -n "$kpkg" ] || { echo "$me: the package lists do not know linux-image-cloud-amd64 (run apt-get update)" >&2; exit 1; }
  deb=$(deb_fetch "$cache" "$kpkg") || exit 1
fi
deb_extract "$deb" "$stage/kernel" './boot/vmlinuz-*' || exit 1
set -- "$stage"/kernel/boot/vmlinuz-*
[ -f "$1" ] || { echo "$me: no kernel in $deb" >&2; exit 1; }
mv "$1" "$stage/tiny/vmlinuz" || exit 1

# The initramfs: busybox alone. The kernel writes /dev/console to the last
# console= of its command line (ttyS0), where the tests read the marker.
package_file busybox-static /bin/busybox "$cache" "$stage/initrd/bin/busybox" || exit 1
chmod 755 "$stage/initrd/bin/busybox"
cat > "$stage/initrd/init" <<'EOF'
#!/bin/busybox sh
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t sysfs sysfs /sys
/bin/busybox mount -t devtmpfs devtmpfs /dev
exec < /dev/console > /dev/console 2>&1
echo "TAMSEL-DEMO-SYSTEM: the tiny system has started"
/bin/busybox poweroff -f
EOF
chmod 755 "$stage/initrd/init"
(cd "$stage/initrd" && find . | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet | gzip -9n) \
  > "$stage/tiny/initrd.gz" || { echo "$me: cannot make the initramfs" >&2; exit 1; }
rm -rf "$stage/initrd" "$stage/kernel"

package_file memtest86+ /boot/memtest86+x64.bin "$cache" "$stage/memtest86+x64.bin" || exit 1
package_file memtest86+ /boot/memtest86+x64.efi "$cache" "$stage/memtest86+x64.efi" || exit 1

cat > "$stage/boot/grub/grub.cfg" <<'EOF'
# Tamsel demo menu. The archive is the root: every path is inside it.
# No insmod: the modules are those built into the disk's GRUB images.
serial --unit=0 --speed=115200
terminal_input console serial
# The marker goes to the serial port alone, so that firmware which mirrors
# the screen onto the serial port (SeaBIOS, OVMF) does not repeat it.
terminal_output serial
echo "TAMSEL-DEMO-MENU platform=${grub_platform} lockdown=${lockdown}"
terminal_output console serial
set timeout=3
set default=0

menuentry "Tiny system (Debian kernel and busybox)" {
  linux /tiny/vmlinuz console=tty0 console=ttyS0,115200 panic=-1 quiet
  initrd /tiny/initrd.gz
}
menuentry "Memory test (memtest86+)" {
  if [ "${grub_platform}" = "pc" ]; then
    linux16 /memtest86+x64.bin
  else
    linux /memtest86+x64.efi
  fi
}
menuentry "Reboot" {
  reboot
}
menuentry "Halt" {
  halt
}
EOF

sh "$here/mkfba" "$stage" "$out"
