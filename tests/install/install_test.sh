#!/bin/sh
# Installing like an application. make install into a folder: the desktop
# entry and the AppStream metainfo validate and every part is in its place.
# The Debian package (make deb) installs with dpkg -i, and its menu entry
# starts the program for a new user, whose working folder the launcher
# prepares. The package is removed again afterwards; when tamsel was
# installed on the machine before, that part is skipped.
#   install_test.sh SOURCE_DIR BUILD_DIR
set -eu
src=$(cd "$1" && pwd -P)
build=$(cd "$2" && pwd -P)
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d /tmp/tamsel-install-XXXXXX)
chmod 755 "$work"
installed_here=""
cleanup() {
  set +e
  [ -n "$installed_here" ] && dpkg -r tamsel > /dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

# --- make install ----------------------------------------------------------
dest=$work/dest
make -s -C "$src" install BUILD="$build" DESTDIR="$dest" PREFIX=/usr > "$work/install.log" 2>&1 \
  || fail "make install: $(tail -n 20 "$work/install.log")"
root=$dest/usr
desktop-file-validate "$root/share/applications/example.tamsel.Tamsel.desktop" > "$work/validate.log" 2>&1 \
  || fail "desktop-file-validate: $(cat "$work/validate.log")"
grep -q -e '^Categories=System;Utility;$' "$root/share/applications/example.tamsel.Tamsel.desktop" \
  || fail "the menu categories are not System and Utility"
appstreamcli validate --no-net "$root/share/metainfo/example.tamsel.Tamsel.metainfo.xml" > "$work/validate.log" 2>&1 \
  || fail "appstreamcli validate: $(cat "$work/validate.log")"
for size in 16 32 48; do
  icon=$root/share/icons/hicolor/${size}x$size/apps/example.tamsel.Tamsel.png
  [ "$(identify -format '%m %wx%h' "$icon")" = "PNG ${size}x$size" ] || fail "no ${size}x$size icon"
done
for page in tamsel fbinst mkfba; do
  man -l "$root/share/man/man1/$page.1.gz" > /dev/null 2>&1 || fail "man page $page(1) does not format"
done
for file in bin/tamsel bin/fbinst bin/mkfba libexec/tamsel/tamsel libexec/tamsel/cmd; do
  [ -x "$root/$file" ] || fail "$file is not installed"
done
cmp -s "$root/share/tamsel/data.fba" "$build/archives/demo.fba" || fail "the demo archive is not the default data.fba"
[ -f "$root/share/tamsel/default/2.html" ] || fail "no local start page"
policy=$root/share/polkit-1/actions/example.tamsel.fbinst.policy
grep -q '<annotate key="org.freedesktop.policykit.exec.path">/usr/bin/fbinst</annotate>' "$policy" \
  || fail "the policy does not name the installed tool"
grep -q '^program=/usr/libexec/tamsel/tamsel$' "$root/bin/tamsel" || fail "the launcher does not name the installed program"
"$root/bin/fbinst" --help > /dev/null || fail "fbinst --help fails"

# --- the Debian package ------------------------------------------------------
if dpkg-query -W -f='${Status}' tamsel 2> /dev/null | grep -q 'install ok installed'; then
  echo "skipped: the package part, tamsel is installed on this machine"
  exit 77
fi
make -s -C "$src" deb BUILD="$build" > "$work/deb.log" 2>&1 || fail "make deb: $(tail -n 20 "$work/deb.log")"
deb=$(ls "$build"/packages/tamsel_*_amd64.deb)
[ "$(id -u)" = 0 ] || { echo "skipped: the package part needs root for dpkg -i"; exit 77; }
installed_here=1
dpkg -i "$deb" > "$work/dpkg.log" 2>&1 || fail "dpkg -i: $(tail -n 20 "$work/dpkg.log")"
dpkg-query -W -f='${Depends}' tamsel | grep -q pkexec || fail "the package does not depend on pkexec"
[ "$(dpkg -L tamsel | grep -c '^/usr/share/icons/hicolor/.*/apps/example.tamsel.Tamsel.png$')" = 3 ] \
  || fail "the package lacks icons"

# A new user: nobody with an empty home. The menu entry, launched as a menu
# launches it, starts the program in the prepared working folder.
home=$work/home
mkdir -p "$home/tmp"
chown -R 65534:65534 "$home"
cat > "$work/user.sh" <<'USER'
# user.sh OUT: as the new user under Xvfb: launches the menu entry and
# waits for the main window; writes what it saw to OUT.
out=$1
gio launch /usr/share/applications/example.tamsel.Tamsel.desktop 2>> "$out.err"
for i in $(seq 1 300); do
  for id in $(xdotool search --onlyvisible --class tamsel 2> /dev/null); do
    title=$(xprop -id "$id" _NET_WM_NAME 2> /dev/null | sed -n 's/^[^=]*= "\(.*\)"$/\1/p')
    if [ "$title" = "Tamsel3.1精简版" ]; then
      echo "window $title" >> "$out"
      [ -n "${TAMSEL_SCREENSHOT:-}" ] && import -window root "$TAMSEL_SCREENSHOT"
      pkill -u "$(id -u)" -x tamsel
      exit 0
    fi
  done
  sleep 0.1
done
echo "no window" >> "$out"
USER
run_user() {
  setpriv --reuid=65534 --regid=65534 --clear-groups env -i PATH=/usr/bin:/bin HOME="$home" TMPDIR="$home/tmp" LANG=C.UTF-8 \
    TAMSEL_SITE=http://127.0.0.1:1 TAMSEL_SCREENSHOT="${TAMSEL_SCREENSHOT:-}" \
    xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" sh "$work/user.sh" "$1"
}
run_user "$home/first.txt"
grep -q '^window Tamsel3.1精简版$' "$home/first.txt" \
  || fail "the menu entry did not start the program: $(cat "$home/first.txt" "$home/first.txt.err" 2> /dev/null)"
folder=$home/.local/share/tamsel
[ "$(readlink "$folder/data.fba")" = /usr/share/tamsel/data.fba ] || fail "no data.fba in the working folder"
[ "$(readlink "$folder/fbinst")" = /usr/bin/fbinst ] || fail "no fbinst in the working folder"
[ "$(readlink "$folder/default/2.html")" = /usr/share/tamsel/default/2.html ] || fail "no start page in the working folder"
[ "$(stat -c %U "$folder")" = nobody ] || fail "the working folder is not the user's"

# The user's own data.fba wins, and is left as it is.
rm "$folder/data.fba"
head -c 4096 /dev/zero > "$folder/data.fba"
chown 65534:65534 "$folder/data.fba"
run_user "$home/second.txt"
grep -q '^window' "$home/second.txt" || fail "the program did not start with the user's own data.fba"
[ -f "$folder/data.fba" ] && [ ! -L "$folder/data.fba" ] && [ "$(stat -c %s "$folder/data.fba")" = 4096 ] \
  || fail "the user's own data.fba was replaced"
echo ok
