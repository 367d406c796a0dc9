# The firmware really enforces Secure Boot: a made disk whose BOOTX64.EFI is
# an unsigned GRUB (what fbinst installs without Debian's signed shim) does
# not start with Microsoft's keys enrolled, while the same firmware without
# keys (Secure Boot off) starts it into the menu and the tiny system. The
# disk is made as fbinst makes it on a machine without the signed shim:
# TAMSEL_SHIM names no file, so pack installs grub-mkimage's unsigned image.
. "$(dirname "$0")/lib.sh"
export TAMSEL_SHIM="$work/no-shim"
stick=$(new_image stick)
make_disk "$stick" hdd
if grep -q "shim" "$work/info"; then cat "$work/info" >&2; fail "fbinst installed shim although TAMSEL_SHIM names no file"; fi

note "Secure Boot firmware without keys (Secure Boot off):"
add_usb_stick "$stick"
expect_boot ovmf-secure-nokeys "$menu_efi" "$system_line"

note "Secure Boot firmware with Microsoft's keys:"
add_usb_stick "$stick"
status=0
boot ovmf-secure "$menu_efi" || status=$?
if [ $status != 1 ]; then
  boot_log_tail >&2
  fail "Secure Boot started the unsigned GRUB: its menu line appeared"
fi
if ! clean_log | grep -Eq "failed to (load|start) Boot[0-9A-F]+ .*USB.*: (Access Denied|Security Violation)"; then
  boot_log_tail >&2
  fail "the firmware did not refuse the stick's loader"
fi
clean_log | grep -E "USB.*: (Access Denied|Security Violation)"
note "the firmware refused the unsigned loader; no menu line"
