#!/usr/bin/env bash
# The checks of the deployment test, run inside a throwaway root (tests/deploy/throwaway-root.sh):
# both packages installed with dpkg, a real system bus, the tool as root and as another user,
# a reinstall over an edited catalogue, remove, then purge.
#
#   installed_packages.sh WORK     (WORK/debs holds quellon_*.deb and quellon-sim_*.deb)
set -uo pipefail
work=${1:?usage: installed_packages.sh WORK}
# shellcheck source=tests/deploy/checks.sh
source "$(dirname "$0")/checks.sh"
debs=("$work"/debs/quellon_*.deb "$work"/debs/quellon-sim_*.deb)
unset DBUS_SYSTEM_BUS_ADDRESS
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

# Every file of the root, but the state of dpkg and of the programs that keep their own (the
# man-db index, logrotate's record of past rotations).
file_list() {
  local dirs=() dir
  for dir in /usr /etc /var /bin /sbin /lib /lib64; do
    [ -d "$dir" ] && [ ! -L "$dir" ] && dirs+=("$dir")
  done
  find "${dirs[@]}" \( -path /var/lib/dpkg -o -path /var/log/dpkg.log -o -path /var/cache/man \
    -o -path /var/lib/logrotate -o -path /var/cache/debconf -o -path /etc/ld.so.cache \) -prune \
    -o -print | LC_ALL=C sort
}
# Paths whose entry the throwaway root wrote itself (not the host underneath, which other
# programs may change meanwhile).
written_here() {  # reads "+path" or "-path" lines
  local line rest upper
  while read -r line; do
    rest=${line#?/}
    upper=$THROWAWAY_ROOT_LAYERS/${rest%%/*}.upper/${rest#*/}
    if [ -e "$upper" ] || [ -L "$upper" ]; then echo "$line"; fi
  done
}
# The lines of two file lists that differ, as "+path" (only in the second) and "-path".
differences() { diff "$1" "$2" | sed -n 's/^> /+/p; s/^< /-/p'; }
# A machine on which the tool has never been: whatever the host has of it stays underneath.
rm -rf /etc/quellon /etc/logrotate.d/quellon /var/log/quellon
file_list >"$work/files.before"

echo "--- install"
check "dpkg -i installs quellon and quellon-sim" show dpkg -i "${debs[@]}"
check "the log directory is there, root:root 0755" \
  bash -c '[ "$(stat -c "%U:%G %a" /var/log/quellon)" = "root:root 755" ]'
check "nothing of the stand-in under /etc/quellon" \
  same_lines <(printf '%s\n' /etc/quellon/lang/lang.json /etc/quellon/lang/output.json) \
  <(dpkg -L quellon quellon-sim | grep '^/etc/quellon/' | while read -r p; do
    [ -d "$p" ] || echo "$p"
  done | LC_ALL=C sort)

echo "--- a real system bus at its default socket"
mkdir -p /run/dbus
check "dbus-daemon --system starts" show dbus-daemon --system
for _ in $(seq 50); do [ -S /run/dbus/system_bus_socket ] && break; sleep 0.1; done
name_owner_pid() {
  dbus-send --system --print-reply=literal --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.tovrik.Quellon 2>/dev/null |
    awk '{print $2}'
}
check "no stand-in runs before the first call" test -z "$(name_owner_pid)"

echo "--- quellon appmgr show, as root"
run() {  # run NAME COMMAND...: keeps stdout, stderr and status in $work/NAME.*
  local name=$1
  shift
  "$@" >"$work/$name.out" 2>"$work/$name.err"
  echo $? >"$work/$name.status"
  echo "\$ $*"
  sed 's/^/  /' "$work/$name.out" "$work/$name.err"
  echo "  (exit status $(cat "$work/$name.status"))"
}
outcome_is() {  # outcome_is NAME STATUS STDOUT: stdout exactly one line, nothing on stderr
  same_lines <(printf '%s\n' "$3") "$work/$1.out" && same_lines /dev/null "$work/$1.err" &&
    [ "$(cat "$work/$1.status")" = "$2" ]
}
run root quellon appmgr show
check "as root: prints the status and exits 0, no logger error" \
  outcome_is root 0 "应用管控总控开关打开"
check "the call started the stand-in through bus activation" \
  bash -c 'pid=$1; [ -n "$pid" ] && [ "$(readlink /proc/$pid/exe)" = /usr/libexec/quellon-sim ]' \
  bash "$(name_owner_pid)"
show tail -n 2 /var/log/quellon/quellon-cli.log
check "the log has the ACTION record" grep -qE \
  '^\[[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}(Z|[+-][0-9]{2}:[0-9]{2})\] \[ACTION \] \[[^]:]+:[0-9]+\] 执行命令 QUellon appmgr show$' \
  /var/log/quellon/quellon-cli.log
printf '%s\n' /var/log/quellon/quellon-dbus.log '/var/log/quellon/quellon-cli.log {' \
  '  monthly' '  rotate 6' '  compress' '  missingok' '  notifempty' '  create 0644 root root' \
  '}' >"$work/rule.expected"
check "the log-rotation rule is written, exactly" cmp "$work/rule.expected" /etc/logrotate.d/quellon
check "logrotate -d accepts the rule" \
  bash -c 'out=$(logrotate -d /etc/logrotate.d/quellon 2>&1); s=$?; echo "$out";
           [ $s -eq 0 ] && ! grep -qi "error" <<<"$out"'

echo "--- as another user, while three-admin mode is off"
run nobody setpriv --reuid=nobody --regid=nogroup --clear-groups quellon appmgr show
check "as nobody: refused with the start-up message, exit 1" \
  outcome_is nobody 1 "当前模式下只有root用户能执行程序，请切换用户"

echo "--- a locally edited catalogue survives reinstalling"
catalogue=/etc/quellon/lang/output.json
sed -i 's/"添加应用联网管控失败！"/"添加应用联网管控失败（本地修改）！"/' "$catalogue"
cp "$catalogue" "$work/catalogue.edited"
check "dpkg --verify reports the edited conffile" bash -c 'dpkg --verify quellon | grep -q " c $1$"' \
  bash "$catalogue"
check "dpkg -i again, with no one to answer" show dpkg -i "${debs[@]}"
check "the edited catalogue is kept" cmp "$work/catalogue.edited" "$catalogue"

echo "--- remove keeps the log, the rule and the catalogues"
check "dpkg -r quellon quellon-sim" show dpkg -r quellon quellon-sim
check "the tool is gone" test ! -e /usr/sbin/quellon
check "the stand-in is gone" test ! -e /usr/libexec/quellon-sim
check "the log is kept" grep -q '执行命令 QUellon appmgr show' /var/log/quellon/quellon-cli.log
check "the log-rotation rule is kept" cmp "$work/rule.expected" /etc/logrotate.d/quellon
check "the edited catalogue is kept" cmp "$work/catalogue.edited" "$catalogue"

echo "--- purge leaves none of the packages' files"
check "dpkg -P quellon quellon-sim" show dpkg -P quellon quellon-sim
file_list >"$work/files.after"
differences "$work/files.before" "$work/files.after" | written_here >"$work/files.left"
check "the file list after purge is the one before install" same_lines /dev/null "$work/files.left"
summary
