# On a desktop whose window manager keeps Alt+Space for itself: the About box
# opens from the window's context menu and from Shift+F10, and every window
# carries the program's icon. TAMSEL_SCREENSHOTS names a folder for a
# screenshot of each stage.
. "$(dirname "$0")/lib.sh"
head -c 4096 /dev/zero > data.fba
"$program" & pid=$!
main=$(wait_window 'Tamsel3.1精简版') || fail "no main window"
sleep 0.5

shot() { [ -z "${TAMSEL_SCREENSHOTS:-}" ] || import -window root "$TAMSEL_SCREENSHOTS/desktop-$1.png"; }
has_icon() { xprop -id "$1" _NET_WM_ICON | grep -q 'Icon (32 x 32)'; }
gone() {
  for i in $(seq 1 50); do
    xdotool search --onlyvisible --pid "$pid" 2>/dev/null | grep -qx "$1" || return 0
    sleep 0.1
  done
  return 1
}

has_icon "$main" || fail "the main window has no icon"
shot start
for way in banner keyboard; do
  xdotool windowactivate --sync "$main"
  if [ "$way" = banner ]; then
    xdotool mousemove --window "$main" 120 30 click 3
  else
    xdotool key shift+F10
  fi
  sleep 0.5
  shot "menu-$way"
  xdotool key a
  about=$(wait_window '关于Tamsel制作工具') || fail "no About box from the $way"
  has_icon "$about" || fail "the About box has no icon"
  sleep 0.3
  shot "about-$way"
  xdotool key Escape
  gone "$about" || fail "the About box did not close"
done
xdotool windowactivate --sync "$main"
xdotool key Escape 2>/dev/null || true
wait_exit
[ "$code" = 0 ] || fail "exit code $code"
echo ok
