#!/bin/sh
# fbinst's jobs beside the cost of writing their bytes.
#
# Jobs: make, the make script's four commands (format --extended N --force
# --fat32 --align --primary 14m, clear, load, pack, which installs the boot
# loader), with a 10 MiB and a 40 MiB archive (mkfba: a menu and random
# data; N as the program chooses it); restore, format --raw --force. A make
# runs on a restored disk and a restore on a made one, as they follow each
# other in use. Targets: a 16 GiB sparse image file and, as root, a loop
# device over another one, and a "stick": a loop device like it whose
# writes and reads the kernel throttles to a USB flash drive's speed
# (STICK_WRITE_MB and STICK_READ_MB, MB/s, default 15 and 30; the block I/O
# controller of cgroup v1, or io.max of cgroup v2).
#
# Each job is followed by dd of the bytes it wrote (TAMSEL_FBINST_STATS,
# which counts the helper programs' writes too) onto a target of the same
# kind with one fsync: a fresh sparse 16 GiB file, or a second loop device
# (throttled like the first for the stick).
# A round runs every job on every target in turn (a restore after each
# make, so restore has two samples a round); each figure is the median of
# RUNS rounds (default 5, at least 5). On the loop devices the bytes the
# device received (/sys/block/loopN/stat) are shown too.
#
# The layout's minimum is the bytes the finished layout defines, which a job
# must therefore write at least once:
#   make:    sectors 0-63 (MBR, header, zeros); the FAT32 metadata (reserved
#            sectors, both FATs, the root directory's cluster); the clusters
#            of /EFI, /EFI/BOOT and of the UEFI files in it; the archive in
#            whole sectors; core.img; the disk's last 64 sectors (no stale
#            backup partition table may stay).
#   restore: sectors 0-2047; the FAT32 metadata; the last 64 sectors; the
#            first 32 sectors of the made disk's partition (its boot sectors
#            and label).
# On the loop devices every one of these bytes is a write. On an image file
# the whole 4 KiB blocks of zeros among them are holes, which cost no
# write: its minimum leaves them out (bench_fbinst_stored).
#
# Also measured in every round, as the floors of the helper programs:
# mkfs.fat of the 16 GiB make's partition into memory (tmpfs) and
# grub-mkimage of the BIOS core.img; and the tool itself started without
# work (--help) once, as restore starts it, and four times, as make does.
#
# FBINST_BEFORE=PATH runs a second fbinst the same way in the same rounds
# (before and after a change).
set -e
build=${1:?usage: run.sh BUILD_DIR}
runs=${RUNS:-5}
[ "$runs" -ge 5 ] 2>/dev/null || { echo "RUNS must be 5 or more"; exit 1; }
tool="$build/bin/fbinst"
mkfba="$build/bin/mkfba"
stored="$build/bin/bench_fbinst_stored"
for f in "$tool" "$mkfba" "$stored"; do
  [ -x "$f" ] || { echo "$f is not built"; exit 1; }
done
before=${FBINST_BEFORE:-}
[ -z "$before" ] || [ -x "$before" ] || { echo "FBINST_BEFORE=$before is not a program"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/fbinst-bench.XXXXXX")
loop= ddloop= stick= ddstick= shm= cgroup=
cleanup() {
  for d in "$loop" "$ddloop" "$stick" "$ddstick"; do [ -z "$d" ] || losetup -d "$d" 2>/dev/null; done
  if [ -n "$cgroup" ]; then
    echo $$ > "$(dirname "$cgroup")/cgroup.procs"
    rmdir "$cgroup"
  fi
  [ -n "$shm" ] && rm -f "$shm"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
export TAMSEL_DRIVES="$work/drives.txt" TAMSEL_FBINST_STATE="$work/state" TAMSEL_FBINST_STATS="$work/stats"
export MTOOLSRC=/dev/null MTOOLS_SKIP_CHECK=1
results="$work/results"
: > "$results"

for mib in 10 40; do
  mkdir -p "$work/archive/boot/grub"
  echo 'menuentry "Reboot" { reboot }' > "$work/archive/boot/grub/grub.cfg"
  head -c $((mib * 1048576)) /dev/urandom > "$work/archive/random.bin"
  "$mkfba" "$work/archive" "$work/data$mib.fba"
  rm -rf "$work/archive"
done

now() { date +%s%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", (b - a) / 1e9 }'; }
record() { echo "$*" >> "$results"; }
median() {
  grep "^$1 " "$results" | awk '{ print $NF }' | sort -g |
    awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print "-" }'
}
u() { od -An -t"u$1" -j "$2" -N "$1" "$3" | tr -d ' '; }
written_sectors() { awk '{ print $7 }' "/sys/block/$(basename "$1")/stat"; }

# The extended area the program asks for: the archive and 1 MiB for the
# boot loader beyond the 14 MiB primary area, at least 27 MiB.
extended_for() {
  need=$(( ($(stat -c %s "$1") + 1048575) / 1048576 + 1 ))
  ext=$(( need > 14 ? need - 14 : 0 ))
  [ "$ext" -ge 27 ] || ext=27
  echo "$ext"
}

# make LABEL FBINST ARCHIVE / restore LABEL FBINST
make_job() {
  "$2" "$1" format --extended "$(extended_for "$3")m" --force --fat32 --align --primary 14m > /dev/null
  "$2" "$1" clear > /dev/null
  "$2" "$1" load "$3" > /dev/null
  "$2" "$1" pack > /dev/null
}
restore_job() { "$2" "$1" format --raw --force > /dev/null; }

# dd of BYTES onto a target of the kind KIND, flushed once; prints seconds.
dd_time() {
  if [ "$1" = image ]; then
    rm -f "$work/dd.img"
    truncate -s 16G "$work/dd.img"
    out="$work/dd.img"
  elif [ "$1" = loop ]; then
    out=$ddloop
  else
    out=$ddstick
  fi
  t0=$(now)
  dd if=/dev/zero of="$out" bs=4M count="$2" iflag=count_bytes conv=notrunc,fsync status=none
  t1=$(now)
  [ "$1" != image ] || rm -f "$work/dd.img"
  seconds "$t0" "$t1"
}

# The ranges (START+LENGTH in bytes) the finished layout on DEV defines.
fat_metadata() {  # DEV PARTITION_LBA
  at=$(($2 * 512))
  spc=$(u 1 $((at + 13)) "$1") reserved=$(u 2 $((at + 14)) "$1") fats=$(u 1 $((at + 16)) "$1")
  fat=$(u 4 $((at + 36)) "$1") root=$(u 4 $((at + 44)) "$1")
  [ "$root" = 2 ] || { echo "unexpected root cluster $root" >&2; exit 1; }
  data=$(($2 + reserved + fats * fat))
  echo "$at+$(((reserved + fats * fat + spc) * 512))"
}
make_ranges() {  # DEV DISK_SECTORS
  h=512
  primary=$(u 8 $((h + 24)) "$1") part=$(u 8 $((h + 56)) "$1")
  offset=$(u 8 $((h + 136)) "$1") length=$(u 8 $((h + 144)) "$1")
  core=$(u 8 $((h + 72)) "$1") core_len=$(u 4 $((h + 80)) "$1")
  echo "0+32768"
  fat_metadata "$1" "$part"
  echo "$((primary * 512 + offset))+$(( (length + 511) / 512 * 512 ))"
  echo "$((primary * 512 + core))+$core_len"
  mshowfat -i "$1@@$((part * 512))" ::/EFI ::/EFI/BOOT '::/EFI/BOOT/*' 2>/dev/null |
    awk -v data="$data" -v spc="$spc" '$1 !~ /\/\.\.?$/ {
      n = split($0, parts, "<")
      for (i = 2; i <= n; i++) {
        sub(/>.*/, "", parts[i]); split(parts[i], r, "-"); if (r[2] == "") r[2] = r[1]
        printf "%.0f+%.0f\n", (data + (r[1] - 2) * spc) * 512, (r[2] - r[1] + 1) * spc * 512
      } }'
  echo "$((($2 - 64) * 512))+32768"
  echo "$part" > "$work/made-partition"
}
restore_ranges() {  # DEV DISK_SECTORS
  echo "0+$((2048 * 512))"
  fat_metadata "$1" 2048
  echo "$((($2 - 64) * 512))+32768"
  echo "$(($(cat "$work/made-partition") * 512))+16384"
}
# The minimum of KIND: all of the ranges on a block device, the bytes an
# image must store on an image file.
minimum() {  # KIND DEV DISK_SECTORS make|restore
  ranges=$("$4_ranges" "$2" "$3")
  # shellcheck disable=SC2086
  set -- "$1" $("$stored" "$2" $ranges)
  if [ "$1" = image ]; then echo "$3"; else echo "$2"; fi
}

# One job, its bytes and its dd; recorded under KEY.
measure() {  # KEY KIND LABEL DEV FBINST JOB [ARCHIVE]
  key=$1 kind=$2 label=$3 dev=$4 fb=$5 job=$6 archive=${7:-}
  : > "$work/stats"
  [ "$kind" = image ] || s0=$(written_sectors "$dev")
  t0=$(now)
  "${job}_job" "$label" "$fb" "$archive"
  t1=$(now)
  [ "$kind" = image ] || record "$key device $(( ($(written_sectors "$dev") - s0) * 512 ))"
  bytes=$(awk '{ n += $2 } END { print n + 0 }' "$work/stats")
  took=$(seconds "$t0" "$t1")
  floor=$(dd_time "$kind" "$bytes")
  record "$key time $took"
  record "$key bytes $bytes"
  record "$key dd $floor"
  record "$key ratio $(awk -v a="$took" -v b="$floor" 'BEGIN { printf "%.2f", a / b }')"
  record "$key beyond $(awk -v a="$took" -v b="$floor" 'BEGIN { printf "%.1f", (a - b) * 1000 }')"
}

targets="image"
truncate -s 16G "$work/g.img"
echo "G: removable $work/g.img" > "$work/drives.txt"
if [ "$(id -u)" = 0 ]; then
  truncate -s 16G "$work/l.img" "$work/ldd.img"
  if loop=$(losetup --find --show "$work/l.img") && ddloop=$(losetup --find --show "$work/ldd.img"); then
    echo "S: removable $loop" >> "$work/drives.txt"
    targets="image loop"
  else
    echo "loop device: losetup failed, measured on the image file only"
  fi
else
  echo "loop device: not root, measured on the image file only"
fi

# This shell and all it starts go into a new cgroup that throttles the
# devices given (MAJ:MIN ...) to the stick's speed; false where the kernel
# offers no block I/O throttling.
throttle() {
  write=$(( ${STICK_WRITE_MB:-15} * 1000000 )) read=$(( ${STICK_READ_MB:-30} * 1000000 ))
  if [ -f /sys/fs/cgroup/blkio/cgroup.procs ]; then
    cgroup=/sys/fs/cgroup/blkio/tamsel-bench-$$
    mkdir "$cgroup" || { cgroup=; return 1; }
    for dev; do
      echo "$dev $write" > "$cgroup/blkio.throttle.write_bps_device" &&
        echo "$dev $read" > "$cgroup/blkio.throttle.read_bps_device" || return 1
    done
  elif grep -qw io /sys/fs/cgroup/cgroup.subtree_control 2>/dev/null; then
    cgroup=/sys/fs/cgroup/tamsel-bench-$$
    mkdir "$cgroup" || { cgroup=; return 1; }
    for dev; do echo "$dev rbps=$read wbps=$write" > "$cgroup/io.max" || return 1; done
  else
    return 1
  fi
  echo $$ > "$cgroup/cgroup.procs"
}
if [ "$targets" = "image loop" ]; then
  truncate -s 16G "$work/t.img" "$work/tdd.img"
  if stick=$(losetup --find --show "$work/t.img") && ddstick=$(losetup --find --show "$work/tdd.img") &&
    throttle "$(lsblk -dno MAJ:MIN "$stick" | tr -d ' ')" "$(lsblk -dno MAJ:MIN "$ddstick" | tr -d ' ')"; then
    echo "T: removable $stick" >> "$work/drives.txt"
    targets="image loop stick"
  else
    echo "stick: no block I/O throttling here, not measured"
  fi
fi
label_of() { case $1 in image) echo G: ;; loop) echo S: ;; *) echo T: ;; esac; }
dev_of() { case $1 in image) echo "$work/g.img" ;; loop) echo "$loop" ;; *) echo "$stick" ;; esac; }
sectors_of() { if [ "$1" = image ]; then echo $(($(stat -c %s "$work/g.img") / 512)); else echo $(($(blockdev --getsize64 "$(dev_of "$1")") / 512)); fi; }
builds="after"
[ -z "$before" ] || builds="after before"
binary_of() { if [ "$1" = after ]; then echo "$tool"; else echo "$before"; fi; }

# Every make runs on a restored disk.
for kind in $targets; do restore_job "$(label_of "$kind")" "$tool"; done

shm=$(mktemp /dev/shm/fbinst-bench-fat.XXXXXX)
printf 'loopback arc (${root})86016+21216\nset root=arc\nset prefix=(arc)/boot/grub\n' > "$work/early.cfg"
for run in $(seq "$runs"); do
  for kind in $targets; do
    label=$(label_of "$kind") dev=$(dev_of "$kind")
    for build_name in $builds; do
      fb=$(binary_of "$build_name")
      for mib in 10 40; do
        measure "$kind-make$mib-$build_name" "$kind" "$label" "$dev" "$fb" make "$work/data$mib.fba"
        if [ "$run" = 1 ] && [ "$build_name" = after ]; then
          record "$kind-make$mib minimum $(minimum "$kind" "$dev" "$(sectors_of "$kind")" make)"
        fi
        measure "$kind-restore-$build_name" "$kind" "$label" "$dev" "$fb" restore
        if [ "$run" = 1 ] && [ "$build_name" = after ] && [ "$mib" = 10 ]; then
          record "$kind-restore minimum $(minimum "$kind" "$dev" "$(sectors_of "$kind")" restore)"
        fi
      done
    done
  done
  # The helper programs alone.
  : > "$shm"
  truncate -s $(( (33554432 - 86016) * 512 )) "$shm"
  t0=$(now)
  mkfs.fat -F 32 -S 512 -s 16 -h 86016 -g 255/63 -n TAMSEL "$shm" > /dev/null
  t1=$(now)
  record "floor mkfs $(seconds "$t0" "$t1")"
  : > "$shm"
  t0=$(now)
  grub-mkimage -O i386-pc -d /usr/lib/grub/i386-pc -p /boot/grub -c "$work/early.cfg" -o "$shm" \
    biosdisk part_msdos fat iso9660 loopback normal configfile linux linux16 chain serial terminal echo test sleep \
    halt reboot search regexp gzio ls cat true minicmd
  t1=$(now)
  record "floor mkimage $(seconds "$t0" "$t1")"
  t0=$(now)
  "$tool" --help > /dev/null
  t1=$(now)
  "$tool" --help > /dev/null; "$tool" --help > /dev/null; "$tool" --help > /dev/null; "$tool" --help > /dev/null
  t2=$(now)
  record "floor start1 $(seconds "$t0" "$t1")"
  record "floor start4 $(seconds "$t1" "$t2")"
done

echo "fbinst, 16 GiB targets, median of $runs rounds; each job followed by dd of its bytes (one fsync)"
case " $targets " in *" stick "*) echo "stick: writes ${STICK_WRITE_MB:-15} MB/s, reads ${STICK_READ_MB:-30} MB/s" ;; esac
echo "archives: $(stat -c %s "$work/data10.fba") and $(stat -c %s "$work/data40.fba") bytes"
printf '%-7s %-15s %-6s %8s %8s %7s %10s %11s %11s %9s %11s\n' target job fbinst "time s" "dd s" "/dd" "beyond ms" bytes minimum "/minimum" device
for kind in $targets; do
  for job in make10 make40 restore; do
    for build_name in $builds; do
      key="$kind-$job-$build_name"
      bytes=$(median "$key bytes") min=$(median "$kind-$job minimum")
      case $job in make10) name="make 10 MiB" ;; make40) name="make 40 MiB" ;; *) name=restore ;; esac
      printf '%-7s %-15s %-6s %8s %8s %7s %10s %11s %11s %9s %11s\n' "$kind" "$name" "$build_name" \
        "$(median "$key time")" "$(median "$key dd")" "$(median "$key ratio")" "$(median "$key beyond")" "$bytes" "$min" \
        "$(awk -v b="$bytes" -v m="$min" 'BEGIN { printf "%.3f", b / m }')" \
        "$( [ "$kind" = image ] && echo - || median "$key device")"
    done
  done
done
echo "(/dd: median of the per-round ratios; beyond: median of time less dd, the job's cost beyond writing its bytes;"
echo " device: bytes the loop device received)"
echo "floors: mkfs.fat of the make's partition into memory $(median "floor mkfs") s," \
  "grub-mkimage of core.img $(median "floor mkimage") s;"
echo "       fbinst started without work: once $(median "floor start1") s, four times (as make) $(median "floor start4") s"
