#!/bin/sh
# fbinst on a 16 GiB sparse image: time and bytes written for make (format,
# clear, load of a 10 MiB archive, pack) and for restore, beside dd of the
# same number of bytes and mkfs.fat alone.
set -e
build=${1:?usage: run.sh BUILD_DIR}
tool="$build/bin/fbinst"
[ -x "$tool" ] || { echo "fbinst not built in $build"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/fbinst-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
img="$work/g.img"
truncate -s 16G "$img"
echo "G: removable $img" > "$work/drives.txt"
head -c 10485760 /dev/urandom > "$work/data.fba"
export TAMSEL_DRIVES="$work/drives.txt" TAMSEL_FBINST_STATE="$work/state" TAMSEL_FBINST_STATS="$work/stats"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
written() { awk -v s="$1" '$1 == s { n += $2 } END { print n + 0 }' "$work/stats"; }

t0=$(now)
"$tool" G: format --extended 27m --force --fat32 --align --primary 14m > /dev/null
"$tool" G: clear > /dev/null
"$tool" G: load "$work/data.fba" > /dev/null
"$tool" G: pack > /dev/null
t1=$(now)
make_time=$(elapsed "$t0" "$t1")
make_bytes=$(awk '{ n += $2 } END { print n + 0 }' "$work/stats")
: > "$work/stats"

t0=$(now)
"$tool" G: format --raw --force > /dev/null
t1=$(now)
restore_time=$(elapsed "$t0" "$t1")
restore_bytes=$(written format)

# dd of the make's byte count, flushed once like fbinst.
blocks=$(( (make_bytes + 1048575) / 1048576 ))
truncate -s 16G "$work/dd.img"
t0=$(now)
dd if=/dev/zero of="$work/dd.img" bs=1M count="$blocks" conv=notrunc,fsync status=none
t1=$(now)
dd_time=$(elapsed "$t0" "$t1")
rm -f "$work/dd.img"

truncate -s 16G "$work/fat.img"
t0=$(now)
mkfs.fat -F 32 -s 16 "$work/fat.img" > /dev/null
sync "$work/fat.img" 2>/dev/null || sync
t1=$(now)
mkfs_time=$(elapsed "$t0" "$t1")

echo "make    (format+clear+load+pack): ${make_time} s, ${make_bytes} bytes written"
echo "restore (format --raw --force):   ${restore_time} s, ${restore_bytes} bytes written"
echo "dd of ${blocks} MiB (fsync):          ${dd_time} s"
echo "mkfs.fat -F 32 on 16 GiB alone:   ${mkfs_time} s"
awk -v m="$make_time" -v r="$restore_time" -v d="$dd_time" -v f="$mkfs_time" 'BEGIN {
  printf "ratio make/dd %.2f, restore/mkfs.fat %.2f, make/mkfs.fat %.2f\n", m / d, r / f, m / f }'
