# With data.fba the main window shows at its fixed size; Escape ends the program.
. "$(dirname "$0")/lib.sh"
head -c 4096 /dev/zero > data.fba
"$program" & pid=$!
main=$(wait_window 'Tamsel3.1精简版') || fail "no main window"
sleep 0.5
geometry=$(xdotool getwindowgeometry "$main" | sed -n 's/.*Geometry: //p')
w=${geometry%x*}; h=${geometry#*x}
[ $((w - 664)) -le 1 ] && [ $((664 - w)) -le 1 ] || fail "width $w"
[ $((h - 542)) -le 1 ] && [ $((542 - h)) -le 1 ] || fail "height $h"
# Not resizable: the minimum and maximum size hints are the window's size.
hints=$(xprop -id "$main" WM_NORMAL_HINTS)
echo "$hints" | grep -q "program specified minimum size: $w by $h" || fail "no fixed minimum size: $hints"
echo "$hints" | grep -q "program specified maximum size: $w by $h" || fail "no fixed maximum size: $hints"
[ -n "${TAMSEL_SCREENSHOT:-}" ] && import -window root "$TAMSEL_SCREENSHOT"
xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main" 2>/dev/null || true
xdotool key Escape 2>/dev/null || true  # the window may be gone before the key-up
wait_exit
[ "$code" = 0 ] || fail "exit code $code"
echo ok
