# A restored disk (made, then restored by the program's scripts) is a plain
# FAT32 disk without our reserved area. Started by the BIOS as its first
# disk, its boot code hands the boot on with INT 18h; the BIOS goes on to
# the next device. SeaBIOS boots only its first disk (0x80), so the next
# device is a CD with a relay that starts the second disk, a made disk, as
# a BIOS that tries the next disk would: the made disk's menu appears.
. "$(dirname "$0")/lib.sh"
restored=$(new_image restored)
make_disk "$restored" hdd
restore_disk "$restored"
check_restored "$restored"
made=$(new_image made)
make_disk "$made" hdd
make_relay_cd "$work/relay.iso"

add_usb_stick "$restored"
add_cdrom "$work/relay.iso"
add_usb_stick "$made"
expect_boot seabios "$relay_line" "$menu_bios"
# SeaBIOS's own log: the restored disk's sector 0 ran and called INT 18h.
tr -d '\r' < "$work/firmware.log" | grep -E '^(Booting from|enter handle_1[89])' > "$work/sequence"
cat "$work/sequence"
printf '%s\n' "enter handle_19:" "Booting from Hard Disk..." "Booting from 0000:7c00" "enter handle_18:" \
  "Booting from DVD/CD..." "Booting from 0000:7c00" | cmp -s - "$work/sequence" \
  || fail "the BIOS did not go from the restored disk's boot code through INT 18h to the CD"
