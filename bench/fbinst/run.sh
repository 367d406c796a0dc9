#!/bin/sh
# fbinst on a 16 GiB sparse image: time and bytes written for make (format,
# clear, load of a 10 MiB archive, pack, which installs the boot loader) and
# for restore, each beside its floor, dd of the same number of bytes with one
# fsync, and mkfs.fat alone. Each make or restore and its dd run one after
# the other in the same round, so both see the same machine; every figure is
# the median of RUNS rounds (default 5). As root, restore is also timed
# through a loop device over the image (block-device writes are flushed per
# chunk).
set -e
build=${1:?usage: run.sh BUILD_DIR}
runs=${RUNS:-5}
[ "$runs" -ge 5 ] 2>/dev/null || { echo "RUNS must be 5 or more"; exit 1; }
tool="$build/bin/fbinst"
mkfba="$build/bin/mkfba"
[ -x "$tool" ] || { echo "fbinst not built in $build"; exit 1; }
[ -x "$mkfba" ] || { echo "mkfba not in $build/bin"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/fbinst-bench.XXXXXX")
loop=
cleanup() {
  [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
img="$work/g.img"
# The archive: an ISO 9660 image with a menu and a random 10 MiB file.
mkdir -p "$work/archive/boot/grub"
echo 'menuentry "Reboot" { reboot }' > "$work/archive/boot/grub/grub.cfg"
head -c 10485760 /dev/urandom > "$work/archive/random.bin"
"$mkfba" "$work/archive" "$work/data.fba"
rm -rf "$work/archive"
export TAMSEL_DRIVES="$work/drives.txt" TAMSEL_FBINST_STATE="$work/state" TAMSEL_FBINST_STATS="$work/stats"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
written() { awk -v s="$1" '$1 == s { n += $2 } END { print n + 0 }' "$work/stats"; }
median() { printf '%s\n' "$@" | sort -g | sed -n "$(( ($# + 1) / 2 ))p"; }
fresh() { rm -f "$img"; truncate -s 16G "$img"; }

# dd of BYTES bytes into a fresh 16 GiB sparse file, flushed once like fbinst.
dd_time() {
  rm -f "$work/dd.img"
  truncate -s 16G "$work/dd.img"
  t0=$(now)
  dd if=/dev/zero of="$work/dd.img" bs=1M count="$1" iflag=count_bytes conv=notrunc,fsync status=none
  t1=$(now)
  rm -f "$work/dd.img"
  elapsed "$t0" "$t1"
}

echo "G: removable $img" > "$work/drives.txt"
make_times= pack_times= restore_times= loop_times= dd_make_times= dd_restore_times= mkfs_times=
make_bytes= restore_bytes=
for run in $(seq "$runs"); do
  fresh
  : > "$work/stats"
  t0=$(now)
  "$tool" G: format --extended 27m --force --fat32 --align --primary 14m > /dev/null
  "$tool" G: clear > /dev/null
  "$tool" G: load "$work/data.fba" > /dev/null
  tp=$(now)
  "$tool" G: pack > /dev/null
  t1=$(now)
  make_times="$make_times $(elapsed "$t0" "$t1")"
  pack_times="$pack_times $(elapsed "$tp" "$t1")"
  bytes=$(awk '{ n += $2 } END { print n + 0 }' "$work/stats")
  [ -z "$make_bytes" ] || [ "$bytes" = "$make_bytes" ] || echo "note: make wrote $bytes bytes, before $make_bytes"
  make_bytes=$bytes
  dd_make_times="$dd_make_times $(dd_time "$make_bytes")"

  : > "$work/stats"
  t0=$(now)
  "$tool" G: format --raw --force > /dev/null
  t1=$(now)
  restore_times="$restore_times $(elapsed "$t0" "$t1")"
  restore_bytes=$(written format)
  dd_restore_times="$dd_restore_times $(dd_time "$restore_bytes")"

  rm -f "$work/fat.img"
  truncate -s 16G "$work/fat.img"
  t0=$(now)
  mkfs.fat -F 32 -s 16 "$work/fat.img" > /dev/null
  sync "$work/fat.img" 2>/dev/null || sync
  t1=$(now)
  mkfs_times="$mkfs_times $(elapsed "$t0" "$t1")"
  rm -f "$work/fat.img"
done

if [ "$(id -u)" = 0 ] && fresh && loop=$(losetup --find --show "$img" 2>/dev/null); then
  echo "S: removable $loop" > "$work/drives.txt"
  "$tool" S: format --extended 27m --force --fat32 --align --primary 14m > /dev/null
  for run in $(seq "$runs"); do
    t0=$(now)
    "$tool" S: format --raw --force > /dev/null
    t1=$(now)
    loop_times="$loop_times $(elapsed "$t0" "$t1")"
  done
  losetup -d "$loop"
  loop=
fi

make_time=$(median $make_times)
restore_time=$(median $restore_times)
dd_make=$(median $dd_make_times)
dd_restore=$(median $dd_restore_times)
mkfs_time=$(median $mkfs_times)
echo "median of $runs rounds; in each, make, dd, restore, dd and mkfs.fat run in turn"
echo "archive: $(stat -c %s "$work/data.fba") bytes (mkfba: a menu and 10 MiB of random data)"
echo "make    (format+clear+load+pack): ${make_time} s, ${make_bytes} bytes written (with the boot loader)"
echo "  of which pack (checks, boot loader): $(median $pack_times) s"
echo "dd of the make's bytes (fsync):    ${dd_make} s"
echo "restore (format --raw --force):   ${restore_time} s, ${restore_bytes} bytes written"
echo "dd of the restore's bytes (fsync): ${dd_restore} s"
echo "mkfs.fat -F 32 on 16 GiB alone:   ${mkfs_time} s"
if [ -n "$loop_times" ]; then
  echo "restore through a loop device:    $(median $loop_times) s"
fi
awk -v m="$make_time" -v r="$restore_time" -v dm="$dd_make" -v dr="$dd_restore" -v f="$mkfs_time" 'BEGIN {
  printf "ratio make/dd %.2f, restore/dd %.2f, restore/mkfs.fat %.2f, make/mkfs.fat %.2f\n", m / dm, r / dr, r / f, m / f }'
