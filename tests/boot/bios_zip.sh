# A USB-ZIP disk (partition in entry 4, 64 x 32 geometry) made by the
# program's make script starts under SeaBIOS as a USB stick.
. "$(dirname "$0")/lib.sh"
stick=$(new_image stick)
make_disk "$stick" zip
add_usb_stick "$stick"
expect_boot seabios "$menu_bios" "$system_line"
