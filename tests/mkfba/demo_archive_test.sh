#!/bin/sh
# demo_archive_test.sh DEMO_FBA: the demo archive the build made holds the
# menu with both marker lines the boot tests read, the tiny system and
# memtest86+ for both platforms.
set -u
demo=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/demo-archive-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

[ -f "$demo" ] || { echo "FAIL: no demo archive $demo" >&2; exit 1; }
xorriso -indev "$demo" -find / -type f 2>/dev/null | tr -d "'" | sort > "$work/files"
for f in /boot/grub/grub.cfg /tiny/vmlinuz /tiny/initrd.gz /memtest86+x64.bin /memtest86+x64.efi; do
  grep -qx "$f" "$work/files" || fail "$f missing from the demo archive"
done
xorriso -osirrox on -indev "$demo" -extract /boot/grub/grub.cfg "$work/grub.cfg" \
  -extract /tiny/initrd.gz "$work/initrd.gz" > /dev/null 2>&1
grep -qF 'echo "TAMSEL-DEMO-MENU platform=${grub_platform} lockdown=${lockdown}"' "$work/grub.cfg" \
  || fail "the menu marker line is missing from grub.cfg"
grep -qF 'console=tty0 console=ttyS0,115200 panic=-1 quiet' "$work/grub.cfg" \
  || fail "the tiny system's command line is not the given one"
mkdir "$work/initrd"
(cd "$work/initrd" && gzip -dc "$work/initrd.gz" | cpio -id --quiet 2>/dev/null)
grep -qF 'echo "TAMSEL-DEMO-SYSTEM: the tiny system has started"' "$work/initrd/init" \
  || fail "the tiny system's marker line is missing from /init"
[ -x "$work/initrd/bin/busybox" ] || fail "no busybox in the initramfs"

[ $failed -eq 0 ] && echo "demo archive: all checks passed"
exit $failed
