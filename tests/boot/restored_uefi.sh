# Under UEFI a restored disk placed first in the boot order has no loader;
# the firmware goes on to the second disk, a made disk, which starts.
. "$(dirname "$0")/lib.sh"
restored=$(new_image restored)
make_disk "$restored" hdd
restore_disk "$restored"
check_restored "$restored"
made=$(new_image made)
make_disk "$made" hdd

add_usb_stick "$restored"
add_usb_stick "$made"
expect_boot ovmf "$menu_efi"
clean_log | grep -E "failed to load Boot[0-9A-F]+ .*USB" \
  || fail "the firmware did not try the restored disk first"
