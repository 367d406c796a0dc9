# Boot proofs: shared helpers. A test script sources this file with the
# interpreter, fbinst and the demo archive as its arguments:
#   . lib.sh CMD FBINST ARCHIVE
# It makes disks the way the program does (batch scripts run by our cmd,
# which call fbinst on drive G: of a drive table), boots them in QEMU (TCG,
# no network, serial console to a file) and reads the serial log.
set -eu
cmd_tool=$1
fbinst_tool=$2
archive=$3

# Seconds one boot may take before it counts as not reaching its line
# (see CMakeLists.txt for the value).
bound=${TAMSEL_BOOT_BOUND:-180}
skip_status=77
ovmf=/usr/share/OVMF

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit $skip_status; }
note() { echo "$*"; }

work=$(mktemp -d /tmp/tamsel-boot-XXXXXX)
qemu_pid=""
cleanup() {
  if [ -n "$qemu_pid" ]; then kill "$qemu_pid" 2>/dev/null || true; wait "$qemu_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM
# QEMU parses commas and blanks in its options; our own paths have neither.
case $work in *[!A-Za-z0-9/._-]*) fail "unusable temporary folder $work" ;; esac

for tool in qemu-system-x86_64 sfdisk fsck.fat grub-mkimage xorriso; do
  command -v "$tool" > /dev/null || fail "$tool is missing (scripts/apt-packages.txt installs it)"
done
[ -x "$cmd_tool" ] || fail "the interpreter $cmd_tool is not built"
[ -x "$fbinst_tool" ] || fail "fbinst $fbinst_tool is not built"
[ -s "$archive" ] || fail "the demo archive $archive is not built"

# The working folder the scripts run in: fbinst and data.fba, as the
# program's folder holds them. DIR in the scripts ends with a slash.
folder=$work/folder/
mkdir "$work/folder" "$work/tmp"
ln -s "$fbinst_tool" "${folder}fbinst"
cp "$archive" "${folder}data.fba"
export TAMSEL_DRIVES="$work/drives.table"
export TAMSEL_FBINST_STATE="$work/fbinst-state"
export TMPDIR="$work/tmp"
: > "$TAMSEL_DRIVES"

# ---- disks -----------------------------------------------------------------

# new_image NAME: a new sparse 512 MiB image file; prints its path.
new_image() {
  truncate -s 512M "$work/$1.img"
  echo "$work/$1.img"
}

# use_drive IMG: the drive table holds IMG as removable drive G:.
use_drive() { echo "G: removable $1" > "$TAMSEL_DRIVES"; }

# write_bat FILE LINE...: the lines joined by CR LF, no line break after the last.
write_bat() {
  file=$1
  shift
  : > "$file"
  first=1
  for line; do
    [ $first = 1 ] || printf '\r\n' >> "$file"
    printf '%s' "$line" >> "$file"
    first=0
  done
}

# run_bat NAME: runs the folder's batch file with our interpreter; fails on
# a non-zero status or anything on stderr (every fbinst failure says so there).
run_bat() {
  status=0
  (cd "$folder" && "$cmd_tool" "$1") > "$work/bat.out" 2> "$work/bat.err" || status=$?
  sed 's/^/  /' "$work/bat.out"
  if [ $status -ne 0 ] || [ -s "$work/bat.err" ]; then
    cat "$work/bat.err" >&2
    fail "$1 ended with status $status"
  fi
}

# make_disk IMG hdd|zip: runs the program's make script on IMG.
make_disk() {
  case $2 in
    hdd) format="fbinst G: format --extended 27m --force --fat32 --align --primary 14m" ;;
    zip) format="fbinst G: format --extended 27m --force --zip --fat32 --align --primary 14m" ;;
    *) fail "make_disk: mode $2" ;;
  esac
  use_drive "$1"
  write_bat "${folder}command.bat" "@echo off" "path=$folder" "$format" "fbinst G: clear" \
    "fbinst G: load \"${folder}data.fba\"" "fbinst G: pack" "exit"
  note "make ($2) $(basename "$1"):"
  run_bat command.bat
  "$fbinst_tool" G: info > "$work/info" 2>&1 || { cat "$work/info" >&2; fail "fbinst G: info refuses the made disk"; }
}

# restore_disk IMG: runs the program's restore script on IMG.
restore_disk() {
  use_drive "$1"
  write_bat "${folder}destro.bat" "@echo off" "path=$folder" "fbinst G: format --raw --force" "exit"
  note "restore $(basename "$1"):"
  run_bat destro.bat
}

# check_restored IMG: a plain disk: no reserved area, its one partition
# inactive and a FAT file system that fsck.fat accepts.
check_restored() {
  if dd if="$1" bs=512 skip=1 count=1 status=none | grep -aq TAMSELRA; then
    fail "the restored disk still has the TAMSELRA signature at LBA 1"
  fi
  if "$fbinst_tool" G: info > "$work/info" 2>&1; then
    cat "$work/info" >&2
    fail "fbinst G: info still accepts the restored disk"
  fi
  sfdisk -d "$1" > "$work/table"
  [ "$(grep -c 'start=' "$work/table")" = 1 ] || { cat "$work/table" >&2; fail "the restored disk has not exactly one partition"; }
  if grep -q bootable "$work/table"; then cat "$work/table" >&2; fail "the restored disk's partition is still active"; fi
  start=$(sed -n 's/.*start= *\([0-9]*\).*/\1/p' "$work/table")
  dd if="$1" of="$work/partition" bs=1M iflag=skip_bytes skip=$((start * 512)) conv=sparse status=none
  fsck.fat -n "$work/partition" > "$work/fsck" 2>&1 || { cat "$work/fsck" >&2; fail "fsck.fat -n refuses the restored partition"; }
  rm -f "$work/partition"
  note "restored disk: no reserved area, one inactive partition at sector $start, fsck.fat -n passes"
}

# make_relay_cd ISO: a CD whose GRUB (El Torito, no emulation) says on the
# serial console that the firmware has come to it, then starts the second
# BIOS disk (hd1) as a BIOS would: its sector 0 at 0x7C00, DL 0x81. It
# stands in for a BIOS that tries the next disk, which SeaBIOS never does
# (it boots only its first disk, 0x80, and goes on to the next kind of device).
relay_line="TAMSEL-TEST-RELAY: the firmware went on to the next device"
make_relay_cd() {
  mkdir -p "$work/relay/boot/grub"
  printf '%s\n' "serial --unit=0 --speed=115200" "terminal_output --append serial" \
    "echo \"$relay_line\"" "set root=(hd1)" "chainloader +1" "boot" > "$work/relay.cfg"
  grub-mkimage -O i386-pc-eltorito -p /boot/grub -c "$work/relay.cfg" -o "$work/relay/boot/grub/eltorito.img" \
    biosdisk serial terminal echo chain
  xorriso -as mkisofs -quiet -b boot/grub/eltorito.img -no-emul-boot -boot-load-size 4 -boot-info-table \
    -o "$1" "$work/relay" 2> "$work/xorriso.err" || { cat "$work/xorriso.err" >&2; fail "xorriso could not make the relay CD"; }
}

# ---- QEMU ------------------------------------------------------------------

# Disks of the next boot, as QEMU arguments, in boot order: each a USB mass-
# storage device on an xHCI controller, as a PC sees a stick.
disk_args=""
disk_count=0
add_usb_stick() {
  case $disk_args in *qemu-xhci*) ;; *) disk_args="$disk_args -device qemu-xhci,id=xhci" ;; esac
  disk_args="$disk_args -drive if=none,id=stick$disk_count,format=raw,file=$1"
  disk_args="$disk_args -device usb-storage,bus=xhci.0,drive=stick$disk_count,bootindex=$disk_count"
  disk_count=$((disk_count + 1))
}
# add_cdrom ISO: a CD-ROM drive holding ISO, next in the boot order.
add_cdrom() {
  disk_args="$disk_args -drive if=none,id=cd$disk_count,format=raw,media=cdrom,readonly=on,file=$1"
  disk_args="$disk_args -device ide-cd,drive=cd$disk_count,bootindex=$disk_count"
  disk_count=$((disk_count + 1))
}

# firmware_args seabios|ovmf|ovmf-secure|ovmf-secure-nokeys: machine and
# firmware. OVMF gets a fresh copy of its variable store each boot.
#   ovmf-secure: Secure Boot enforced, Microsoft's keys enrolled.
#   ovmf-secure-nokeys: the same firmware code without keys (Secure Boot off).
firmware_args() {
  case $1 in
    seabios) echo "-machine pc" ;;
    ovmf) ovmf_args q35 OVMF_CODE_4M.fd OVMF_VARS_4M.fd ;;
    ovmf-secure) ovmf_args q35,smm=on OVMF_CODE_4M.secboot.fd OVMF_VARS_4M.ms.fd ;;
    ovmf-secure-nokeys) ovmf_args q35,smm=on OVMF_CODE_4M.secboot.fd OVMF_VARS_4M.fd ;;
    *) fail "firmware_args: $1" ;;
  esac
}
ovmf_args() {
  for f in "$ovmf/$2" "$ovmf/$3"; do [ -f "$f" ] || fail "$f is missing (package ovmf)"; done
  cp "$ovmf/$3" "$work/vars.fd" || fail "cannot copy $ovmf/$3"
  args="-machine $1"
  case $1 in *smm=on*) args="$args -global driver=cfi.pflash01,property=secure,value=on" ;; esac
  echo "$args -drive if=pflash,format=raw,unit=0,readonly=on,file=$ovmf/$2 -drive if=pflash,format=raw,unit=1,file=$work/vars.fd"
}

# clean_log: the serial log without terminal escapes, CRs and trailing blanks.
clean_log() {
  sed 's/\x1b\[[0-9;?=]*[A-Za-z]//g; s/\x1b[()][A-Za-z0-9]//g; s/\r//g; s/[[:space:]]*$//' "$work/serial.log"
}

# scan_log WANT AFTER: looks at the cleaned log's lines past line AFTER.
# Prints "want N" for the first line N that ends with WANT, or "stray N
# TEXT" for an earlier line that holds $stray_marker without ending with
# WANT (a menu line other than the awaited one), or nothing.
stray_marker=TAMSEL-DEMO-MENU
scan_log() {
  clean_log | awk -v want="$1" -v after="$2" -v stray="$stray_marker" '
    NR > after {
      l = length($0); w = length(want)
      if (l >= w && substr($0, l - w + 1) == want) { print "want " NR; exit }
      if (stray != "" && index($0, stray) > 0) { print "stray " NR " " $0; exit }
    }'
}

# Running and not yet a zombie (an unreaped child still answers kill -0).
qemu_running() { ps -o stat= -p "$qemu_pid" 2>/dev/null | grep -qv Z; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
elapsed() { awk -v ms=$(($(now_ms) - started)) 'BEGIN { printf "%.1f", ms / 1000 }'; }

# boot FIRMWARE LINE...: boots the disks added so far and waits until the
# serial log shows each LINE at the end of a line, in this order. Returns 0
# once all have appeared (QEMU is stopped then, not waited for); 1 when
# QEMU ends, the firmware gives up (OVMF: no bootable option left or its
# shell started; SeaBIOS: no bootable device) or the bound passes first;
# 2 as soon as a line holding $stray_marker comes instead of the awaited
# one. Sets missing_line to the line not seen. Empties the disk list.
boot() {
  firmware=$1
  shift
  : > "$work/serial.log"
  : > "$work/firmware.log"
  rm -f "$work/monitor" "$work/screen.bin"
  # Callers test boot's status, which turns set -e off in here: check each step.
  machine=$(firmware_args "$firmware") || exit 1
  mkfifo "$work/monitor" || fail "mkfifo failed"
  exec 3<> "$work/monitor"
  # timeout is the backstop should this shell be killed: QEMU never outlives it long.
  # shellcheck disable=SC2086 # the argument lists are split on purpose
  timeout -s KILL $((bound + 30)) qemu-system-x86_64 -accel tcg -m 512 -display none -nic none -no-reboot \
    -serial "file:$work/serial.log" -monitor stdio \
    -debugcon "file:$work/firmware.log" -global isa-debugcon.iobase=0x402 $machine $disk_args \
    < "$work/monitor" > "$work/monitor.out" 2> "$work/qemu.err" &
  qemu_pid=$!
  disk_args=""
  disk_count=0
  started=$(now_ms)
  deadline=$((started + bound * 1000))
  after=0
  result=1
  while :; do
    while [ $# -gt 0 ]; do
      found=$(scan_log "$1" "$after")
      case $found in
        want\ *) after=${found#want }; note "  after $(elapsed) s: $1"; shift ;;
        stray\ *) note "  after $(elapsed) s, instead: ${found#stray * }"; result=2; break 2 ;;
        *) break ;;
      esac
    done
    [ $# -gt 0 ] || { result=0; break; }
    if grep -aEq 'No bootable option or device was found|starting Boot[0-9A-F]+ "EFI Internal Shell"' "$work/serial.log" \
      || grep -aq "No bootable device" "$work/firmware.log"; then
      note "  after $(elapsed) s: the firmware has nothing left to boot"
      break
    fi
    if ! qemu_running; then
      note "  QEMU ended after $(elapsed) s"
      break
    fi
    [ "$(now_ms)" -lt $deadline ] || { note "  not within $bound s"; break; }
    sleep 0.2
  done
  missing_line=${1-}
  if [ $result != 0 ] && [ "$firmware" = seabios ] && qemu_running; then
    # What the BIOS console shows: the VGA text page (80 x 25, character and attribute bytes).
    echo "pmemsave 0xb8000 4000 \"$work/screen.bin\"" >&3
    for _ in 1 2 3 4 5 6 7 8 9 10; do [ -s "$work/screen.bin" ] && break; sleep 0.2; done
  fi
  kill "$qemu_pid" 2>/dev/null || true
  wait "$qemu_pid" 2>/dev/null || true
  qemu_pid=""
  exec 3>&-
  return $result
}

# boot_log_tail: what the last boot left: serial log tail, BIOS screen, QEMU's own messages.
boot_log_tail() {
  echo "---- serial log (last 60 lines; escapes, box drawing and runs of blanks removed) ----"
  clean_log | LC_ALL=C tr -cd '\11\12\40-\176' | tr -s ' ' | tail -n 60 | sed '$a\'
  if [ -s "$work/screen.bin" ]; then
    echo "---- BIOS screen ----"
    od -An -v -tu1 -w160 "$work/screen.bin" | awk '{ s = ""; for (i = 1; i <= NF; i += 2) s = s (($i >= 32 && $i < 127) ? sprintf("%c", $i) : " "); sub(/ +$/, "", s); print s }' | grep -v '^$' || true
  fi
  if [ -s "$work/firmware.log" ]; then
    echo "---- firmware debug log (last 15 lines) ----"
    tr -d '\r' < "$work/firmware.log" | tail -n 15
  fi
  if grep -qv 'terminating on signal' "$work/qemu.err" 2>/dev/null; then
    echo "---- QEMU ----"
    grep -v 'terminating on signal' "$work/qemu.err" || true
  fi
  echo "----"
}

# expect_boot FIRMWARE LINE...: boot, failing with the log when a line is missing.
expect_boot() {
  firmware=$1
  status=0
  boot "$@" || status=$?
  [ $status = 0 ] && return 0
  boot_log_tail >&2
  [ $status = 1 ] || fail "$firmware: another menu line came instead of \"$missing_line\""
  fail "$firmware: the line \"$missing_line\" did not appear"
}

# Lines the demo archive prints on the serial console.
menu_bios="TAMSEL-DEMO-MENU platform=pc lockdown="
menu_efi="TAMSEL-DEMO-MENU platform=efi lockdown="
menu_efi_locked="TAMSEL-DEMO-MENU platform=efi lockdown=y"
system_line="TAMSEL-DEMO-SYSTEM: the tiny system has started"
