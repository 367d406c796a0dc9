#!/bin/sh
# start|stop PIDFILE: a window manager (openbox) on $DISPLAY for the window
# tests, as on a desktop. start leaves a running one alone; stop ends only
# the one start began.
set -u
pidfile=$2

running() {
  # The manager's check window exists (the root property outlives a manager that died).
  id=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | sed -n 's/.*window id # \(0x[0-9a-f]*\).*/\1/p')
  [ -n "$id" ] && xprop -id "$id" _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1
}

case $1 in
start)
  rm -f "$pidfile"
  [ -n "${DISPLAY:-}" ] || { echo "no display" >&2; exit 1; }
  running && { echo "a window manager runs already"; exit 0; }
  # Its own session, no terminal: CTest does not wait for it.
  setsid openbox --sm-disable </dev/null >/dev/null 2>&1 &
  echo $! > "$pidfile"
  for i in $(seq 1 100); do
    running && { echo "openbox runs"; exit 0; }
    sleep 0.1
  done
  echo "openbox did not start" >&2
  exit 1
  ;;
stop)
  [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null
  rm -f "$pidfile"
  exit 0
  ;;
esac
echo "usage: $0 start|stop PIDFILE" >&2
exit 2
