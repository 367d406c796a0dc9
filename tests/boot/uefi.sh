# A made disk starts under UEFI (OVMF, Secure Boot off) from
# /EFI/BOOT/BOOTX64.EFI: the menu says platform=efi and no lockdown, then
# the tiny system runs.
. "$(dirname "$0")/lib.sh"
stick=$(new_image stick)
make_disk "$stick" hdd
add_usb_stick "$stick"
expect_boot ovmf "$menu_efi" "$system_line"
