# With Secure Boot enforced (OVMF with Microsoft's keys) a made disk starts
# through Debian's signed shim and GRUB, GRUB is locked down, and the tiny
# system (Debian's signed kernel) runs. Skipped when Debian's signed shim or
# GRUB is not installed: fbinst then installs an unsigned GRUB, which
# uefi_secure_boot_refuses_unsigned covers.
. "$(dirname "$0")/lib.sh"
# The files fbinst looks for, where it looks for them.
for f in "${TAMSEL_SHIM:-/usr/lib/shim/shimx64.efi.signed}" \
  "${TAMSEL_GRUB_SIGNED:-/usr/lib/grub/x86_64-efi-signed/grubx64.efi.signed}"; do
  [ -r "$f" ] || skip "$f is not there (packages shim-signed, grub-efi-amd64-signed)"
done
stick=$(new_image stick)
make_disk "$stick" hdd
grep -q "UEFI loader: .*shim" "$work/info" || { cat "$work/info" >&2; fail "fbinst did not install shim although it is installed"; }
add_usb_stick "$stick"
expect_boot ovmf-secure "$menu_efi_locked" "$system_line"
