#!/bin/sh
# Writing a stick the desktop has mounted, as an ordinary user, with the
# right from polkit. Runs as root and keeps to a mount namespace of its own:
# there it starts a private system bus and polkitd, with our policy and the
# test's rules, so the machine's own D-Bus and polkit are left alone. The
# user's side (the real program, or the job's commands) runs as nobody.
#   granted: a rule grants our action; the make succeeds, the automounted
#            partition is unmounted and the new one is seen afterwards
#   no agent: no rule and no password dialog; the job fails with its
#            failure box and the disk is byte-identical
#   once:    an agent grants: one request for the job's four commands
#   cancel:  the agent cancels: one request, every command fails, the disk
#            is byte-identical
#   polkit_test.sh BIN_DIR SOURCE_DIR
set -eu
bin=$(cd "$1" && pwd -P)
src=$(cd "$2" && pwd -P)
skip() { echo "skipped: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ "${TAMSEL_POLKIT_NAMESPACE:-}" != 1 ]; then
  [ "$(id -u)" = 0 ] || skip "needs root for loop devices and a mount namespace"
  [ -e /dev/loop-control ] || skip "no loop devices"
  [ -u /usr/bin/pkexec ] || skip "pkexec is not installed setuid"
  [ -x /usr/lib/polkit-1/polkitd ] || skip "polkitd is not installed"
  command -v dbus-daemon > /dev/null || skip "dbus-daemon is not installed"
  TAMSEL_POLKIT_NAMESPACE=1 exec unshare --mount --propagation private sh "$0" "$@"
fi

work=$(mktemp -d /tmp/tamsel-polkit-XXXXXX)
chmod 755 "$work"
pids=""
loop=""
media=$work/media/STICK
cleanup() {
  set +e
  for p in $pids; do kill "$p" 2> /dev/null || true; done
  for p in $pids; do wait "$p" 2> /dev/null || true; done
  umount "$media" 2> /dev/null || true
  [ -n "$loop" ] && losetup -d "$loop"
  [ -n "${TAMSEL_POLKIT_KEEP:-}" ] && echo "kept: $work" || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

# --- The private system bus and polkitd -------------------------------
mount -t tmpfs tmpfs /run/dbus 2> /dev/null || { mkdir -p /run/dbus && mount -t tmpfs tmpfs /run/dbus; }
mkdir -p /etc/polkit-1/rules.d
mount -t tmpfs tmpfs /etc/polkit-1/rules.d
mkdir "$work/actions"
cp /usr/share/polkit-1/actions/* "$work/actions/" 2> /dev/null || true
sed "s|@TAMSEL_FBINST@|$bin/fbinst|" "$src/packaging/example.tamsel.fbinst.policy.in" \
  > "$work/actions/example.tamsel.fbinst.policy"
mount --bind "$work/actions" /usr/share/polkit-1/actions
cat > "$work/bus.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <auth>EXTERNAL</auth>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
  </policy>
  <includedir>/usr/share/dbus-1/system.d</includedir>
</busconfig>
CONF
dbus-daemon --config-file="$work/bus.conf" --nofork 2> "$work/bus.log" &
pids="$pids $!"
for i in $(seq 1 50); do [ -S /run/dbus/system_bus_socket ] && break; sleep 0.1; done
/usr/lib/polkit-1/polkitd --no-debug > "$work/polkitd.log" 2>&1 &
pids="$pids $!"
# A process of the user's for polkit's answers to be checked against.
setpriv --reuid=65534 --regid=65534 --clear-groups sleep 3600 &
probe=$!
pids="$pids $probe"
granted() { pkcheck --action-id example.tamsel.fbinst.write-disk --process "$probe" > /dev/null 2>&1; }
for i in $(seq 1 100); do
  gdbus call --system --dest org.freedesktop.PolicyKit1 --object-path /org/freedesktop/PolicyKit1/Authority \
    --method org.freedesktop.DBus.Peer.Ping > /dev/null 2>&1 && break
  sleep 0.1
done
# rule yes|no: grants our action to nobody, or takes the grant back.
rule() {
  if [ "$1" = yes ]; then
    echo 'polkit.addRule(function(action, subject) {
  if (action.id == "example.tamsel.fbinst.write-disk" && subject.user == "nobody") return polkit.Result.YES;
});' > /etc/polkit-1/rules.d/50-tamsel-test.rules
  else
    rm -f /etc/polkit-1/rules.d/50-tamsel-test.rules
  fi
  for i in $(seq 1 100); do
    if granted; then [ "$1" = yes ] && return 0; else [ "$1" = no ] && return 0; fi
    sleep 0.1
  done
  fail "polkitd did not take the rule ($1): $(cat "$work/polkitd.log")"
}

# --- The stick, as the desktop leaves it -------------------------------
mkdir -p "$work/archive/boot/grub" "$media" "$work/home/tmp"
chown -R 65534:65534 "$work/home"
echo 'set timeout=1' > "$work/archive/boot/grub/grub.cfg"
sh "$bin/mkfba" "$work/archive" "$work/data.fba" > /dev/null
truncate -s 128M "$work/stick.img"
loop=$(losetup --find --show --partscan "$work/stick.img")
part=${loop}p1
printf 'G: removable %s\n' "$loop" > "$work/drives.table"
# A partition with a file system, mounted as the automounter mounts it.
stick() {
  umount "$media" 2> /dev/null || true
  echo 'start=2048, size=65536, type=83' | sfdisk -q "$loop" 2> /dev/null
  blockdev --rereadpt "$loop"
  [ -e "$part" ] || partx --add "$loop"  # a kernel that reads no MBRs
  [ -e "$part" ] || fail "no partition device $part"
  mkfs.ext2 -q -F "$part"
  mount "$part" "$media"
  chown 65534:65534 "$media"
  sync
}
mounted() { grep -q " $media " /proc/self/mountinfo; }
fingerprint() { sync; sha1sum < "$loop"; }

as_user() {
  setpriv --reuid=65534 --regid=65534 --clear-groups env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    HOME="$work/home" TMPDIR="$work/home/tmp" LANG=C.UTF-8 "$@"
}
# window EXPECT: the real program's make job, made or failed.
window() {
  as_user TAMSEL_TEST_STICK="$loop" TAMSEL_TEST_ARCHIVE="$work/data.fba" TAMSEL_TEST_EXPECT="$1" \
    xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" "$bin/test_privileged_job" > "$work/window.log" 2>&1 \
    || fail "the window's job ($1): $(tail -n 30 "$work/window.log")"
  grep -q '\[  PASSED  \] 1 test' "$work/window.log" || fail "the window's job did not run: $(tail -n 5 "$work/window.log")"
}

# --- granted ------------------------------------------------------------
rule yes
stick
window made
mounted && fail "granted: the automounted partition is still mounted"
TAMSEL_DRIVES="$work/drives.table" "$bin/fbinst" G: info > "$work/info.txt" 2>&1 || fail "granted: $(cat "$work/info.txt")"
grep -q 'boot chain intact' "$work/info.txt" || fail "granted: $(cat "$work/info.txt")"
start=$(sfdisk -d "$loop" | sed -n "s|^$loop.*start= *\([0-9]*\),.*|\1|p")
[ -e "$part" ] || fail "granted: the new partition is not seen"
[ "$(cat "/sys/class/block/${part#/dev/}/start")" = "$start" ] || fail "granted: the kernel sees an old partition"

# --- no agent -------------------------------------------------------------
rule no
stick
before=$(fingerprint)
window failed
[ "$(fingerprint)" = "$before" ] || fail "no agent: the disk changed"
mounted || fail "no agent: the partition was unmounted without the right"

# --- once / cancel: the job's four commands, as its script runs them -------
cat > "$work/job.sh" <<'JOB'
# job.sh READY ARCHIVE OUT: waits for the agent, then runs the make job's
# commands; their exit statuses go to OUT/job.status, their errors to
# OUT/job.err.
while [ ! -f "$1" ]; do sleep 0.1; done
for args in "format --extended 27m --force --fat32 --align --primary 14m" clear "load $2" pack; do
  code=0
  fbinst G: $args 2>> "$3/job.err" > /dev/null || code=$?
  echo "$code" >> "$3/job.status"
done
JOB
out=$work/home
# job MODE: the job with an agent that grants or cancels; prints the statuses.
job() {
  rm -f "$work/agent.log" "$work/agent.log.ready" "$out/job.status" "$out/job.err"
  # Not through a function: the agent is for the process that runs the job.
  setpriv --reuid=65534 --regid=65534 --clear-groups env -i PATH="$bin:/usr/sbin:/usr/bin:/sbin:/bin" \
    HOME="$work/home" TMPDIR="$work/home/tmp" LANG=C.UTF-8 TAMSEL_DRIVES="$work/drives.table" \
    sh "$work/job.sh" "$work/agent.log.ready" "$work/data.fba" "$out" &
  shell=$!
  /usr/bin/python3 "$src/tests/privilege/agent.py" "$shell" "$1" "$work/agent.log" 2> "$work/agent.err" &
  agent=$!
  pids="$pids $agent"
  wait "$shell" || true
  kill "$agent" 2> /dev/null || true
  wait "$agent" 2> /dev/null || true
  [ -f "$work/agent.log.ready" ] || fail "$1: the agent did not start: $(cat "$work/agent.err")"
  requests=$(grep -c '^request example.tamsel.fbinst.write-disk' "$work/agent.log" || true)
  [ "$requests" = 1 ] || fail "$1: $requests password requests for one job: $(cat "$work/agent.log" "$out/job.err")"
  tr '\n' ' ' < "$out/job.status"
}

stick
statuses=$(job grant)
[ "$statuses" = "0 0 0 0 " ] || fail "once: exit statuses $statuses: $(cat "$out/job.err")"
mounted && fail "once: still mounted"

stick
before=$(fingerprint)
statuses=$(job cancel)
[ "$statuses" = "1 1 1 1 " ] || fail "cancel: exit statuses $statuses"
[ "$(grep -c 'password dialog was cancelled' "$out/job.err")" = 1 ] || fail "cancel: $(cat "$out/job.err")"
[ "$(grep -c 'refused earlier in this job' "$out/job.err")" = 3 ] || fail "cancel: $(cat "$out/job.err")"
[ "$(fingerprint)" = "$before" ] || fail "cancel: the disk changed"
mounted || fail "cancel: unmounted without the right"
echo ok
