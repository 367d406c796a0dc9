# Shared helpers: a fresh working folder and waiting for windows.
set -eu
program=$1
work=$(mktemp -d /tmp/tamsel-e2e-XXXXXX)
trap 'kill $pid 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
export TAMSEL_DRIVES="$work/drives.table"
: > "$TAMSEL_DRIVES"
# The vendor site: a loopback port nothing serves, so no test reaches the network.
export TAMSEL_SITE=http://127.0.0.1:1

fail() { echo "FAIL: $*" >&2; exit 1; }

# window_title ID: the window's UTF-8 title (_NET_WM_NAME, else WM_NAME).
window_title() {
  t=$(xprop -id "$1" _NET_WM_NAME 2>/dev/null | sed -n 's/^[^=]*= "\(.*\)"$/\1/p')
  [ -n "$t" ] || t=$(xprop -id "$1" WM_NAME 2>/dev/null | sed -n 's/^[^=]*= "\(.*\)"$/\1/p')
  printf '%s' "$t"
}

# wait_window TITLE: prints the id of the first visible window of the program (waits up to 30 s)
# with exactly this title. Titles are compared as UTF-8 (GTK may set no
# WM_NAME for text outside Latin-1, which xdotool --name relies on).
wait_window() {
  for i in $(seq 1 300); do
    for id in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null || true); do
      [ "$(window_title "$id")" = "$1" ] && { echo "$id"; return 0; }
    done
    sleep 0.1
  done
  return 1
}

# wait_exit: waits for the program and sets code to its exit code. Runs in
# this shell, not a subshell: only the parent can reap the program, and an
# unreaped zombie would still answer kill -0.
wait_exit() {
  i=0
  while [ $i -lt 300 ]; do
    if [ -z "$(ps -o stat= -p "$pid" | grep -v Z)" ]; then
      code=0
      wait "$pid" || code=$?
      return 0
    fi
    sleep 0.1
    i=$((i + 1))
  done
  fail "the program did not end"
}
