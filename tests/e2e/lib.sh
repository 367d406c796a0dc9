# Shared helpers: a fresh working folder and waiting for windows.
set -eu
program=$1
work=$(mktemp -d /tmp/tamsel-e2e-XXXXXX)
trap 'kill $pid 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
export TAMSEL_DRIVES="$work/drives.table"
: > "$TAMSEL_DRIVES"

fail() { echo "FAIL: $*" >&2; exit 1; }

# wait_window NAME: prints the id of the first visible window with this exact name.
wait_window() {
  for i in $(seq 1 100); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# wait_exit: waits for the program and prints its exit code.
wait_exit() {
  for i in $(seq 1 100); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid" && echo 0 || echo $?
      return 0
    fi
    sleep 0.1
  done
  fail "the program did not end"
}
