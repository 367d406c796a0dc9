# Without data.fba the program says so in a box captioned with its name and
# ends once the box is closed; the main window never shows.
. "$(dirname "$0")/lib.sh"
"$program" & pid=$!
box=$(wait_window tamsel) || fail "no box captioned tamsel"
for id in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null || true); do
  [ "$(window_title "$id")" = "Tamsel3.1精简版" ] && fail "the main window showed"
done
xdotool windowactivate --sync "$box" 2>/dev/null || xdotool windowfocus --sync "$box"
xdotool key Return 2>/dev/null || true
wait_exit
[ "$code" = 0 ] || fail "exit code $code"
echo ok
