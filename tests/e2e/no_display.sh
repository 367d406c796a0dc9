# Without a display the program prints one line on stderr and exits with 1:
# no display named, and a display that cannot be reached.
. "$(dirname "$0")/lib.sh"
head -c 4096 /dev/zero > data.fba
pid=
for display in "" ":$(( $(id -u) % 1000 + 4000 ))"; do
  code=0
  if [ -z "$display" ]; then
    env -u DISPLAY -u WAYLAND_DISPLAY "$program" > out.txt 2> err.txt || code=$?
  else
    env -u WAYLAND_DISPLAY DISPLAY="$display" "$program" > out.txt 2> err.txt || code=$?
  fi
  [ "$code" = 1 ] || fail "DISPLAY='$display': exit code $code, stderr: $(cat err.txt)"
  [ "$(wc -l < err.txt)" = 1 ] || fail "DISPLAY='$display': stderr is not one line: $(cat err.txt)"
  grep -q '^tamsel: .*桌面会话' err.txt || fail "DISPLAY='$display': unexpected message: $(cat err.txt)"
  [ -n "$display" ] && { grep -qF "$display" err.txt || fail "the message does not name $display"; }
  [ ! -s out.txt ] || fail "DISPLAY='$display': output on stdout: $(cat out.txt)"
done
echo ok
