# A USB-HDD disk made by the program's make script starts under SeaBIOS as a
# USB stick: GRUB's menu from the archive, then the tiny system it boots.
. "$(dirname "$0")/lib.sh"
stick=$(new_image stick)
make_disk "$stick" hdd
add_usb_stick "$stick"
expect_boot seabios "$menu_bios" "$system_line"
