#!/bin/sh
# mkfba MKFBA: refusals write nothing and say one line; a good folder gives an
# ISO 9660 image holding its files; --help exits 0.
set -u
mkfba=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/mkfba-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

# refused WHAT ARGS...: exit 1, one line on stderr, OUT untouched, no OUT.tmp.
refused() {
  what=$1; shift
  echo old > "$work/out.fba"
  "$mkfba" "$@" > "$work/stdout" 2> "$work/stderr"
  rc=$?
  [ $rc -eq 1 ] || fail "$what: exit $rc, not 1"
  [ "$(wc -l < "$work/stderr")" -eq 1 ] || fail "$what: stderr is not one line: $(cat "$work/stderr")"
  grep -q '^mkfba: ' "$work/stderr" || fail "$what: stderr does not start with 'mkfba: '"
  [ "$(cat "$work/out.fba")" = old ] || fail "$what: OUT was changed"
  [ ! -e "$work/out.fba.tmp" ] || fail "$what: OUT.tmp left behind"
}

"$mkfba" --help > "$work/stdout" 2>&1 || fail "--help does not exit 0"
grep -q 'mkfba FOLDER OUT' "$work/stdout" || fail "--help does not show the usage"
"$mkfba" > /dev/null 2>&1; [ $? -eq 2 ] || fail "no arguments: exit is not 2"

refused "missing folder" "$work/none" "$work/out.fba"
mkdir -p "$work/empty/boot/grub"
refused "folder without grub.cfg" "$work/empty" "$work/out.fba"
mkdir -p "$work/dir/boot/grub/grub.cfg"
refused "grub.cfg a folder" "$work/dir" "$work/out.fba"

mkdir -p "$work/good/boot/grub" "$work/good/tiny"
echo 'menuentry "Reboot" { reboot }' > "$work/good/boot/grub/grub.cfg"
head -c 100000 /dev/urandom > "$work/good/tiny/memtest86+x64.bin"
refused "OUT inside FOLDER" "$work/good" "$work/good/out.fba"
rm -f "$work/good/out.fba"

rm -f "$work/out.fba"
"$mkfba" "$work/good" "$work/out.fba" > "$work/stdout" 2> "$work/stderr" || fail "a good folder: exit $?"
[ ! -s "$work/stdout" ] && [ ! -s "$work/stderr" ] || fail "a good folder: not quiet: $(cat "$work/stdout" "$work/stderr")"
[ ! -e "$work/out.fba.tmp" ] || fail "a good folder: OUT.tmp left behind"
[ "$(dd if="$work/out.fba" bs=1 skip=32769 count=5 2>/dev/null)" = CD001 ] || fail "OUT is no ISO 9660 image"
xorriso -indev "$work/out.fba" -find / -type f 2>/dev/null | sort > "$work/files"
printf "'/boot/grub/grub.cfg'\n'/tiny/memtest86+x64.bin'\n" | diff - "$work/files" > /dev/null \
  || fail "files in OUT: $(cat "$work/files")"
xorriso -osirrox on -indev "$work/out.fba" -extract /tiny/memtest86+x64.bin "$work/back" > /dev/null 2>&1
cmp -s "$work/back" "$work/good/tiny/memtest86+x64.bin" || fail "a file read back from OUT differs"
volume=$(dd if="$work/out.fba" bs=1 skip=32808 count=6 2>/dev/null)
[ "$volume" = TAMSEL ] || fail "volume id is '$volume', not TAMSEL"

[ $failed -eq 0 ] && echo "mkfba: all checks passed"
exit $failed
