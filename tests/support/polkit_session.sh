#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The real polkit for the tests of administrator's scans, in a mount namespace of its own: a
# tmpfs over /run/dbus with a system bus of the test's own on it (dbus-daemon --system, with the
# configuration below: nothing but polkitd may own a name, and no service is ever started by the
# bus), polkitd started directly, and rules of the test's own over /etc/polkit-1/rules.d (the
# machine's packaged rules hidden by an empty folder). Root's home is a folder of the test's own,
# so that what the root side leaves there can be seen. Nothing of the machine's own bus or polkit
# is used or changed, and everything ends with the namespace.
#
# Run under `unshare -m --propagation private` (never in the test's own namespace):
#   polkit_session.sh WORK RULE [POLICY]
# WORK is an empty folder of the test's; RULE says what the rules answer for the user nobody:
#   allow    every action, without asking
#   refuse   every action (pkexec: "Not authorized", status 127)
#   action   the action of POLICY alone (Bramblet's own), every other one refused
# POLICY, when given, is a polkit action file read beside pkexec's own actions (the machine's
# other actions are hidden). Prints "ready PID" (PID: this process, whose /proc/PID/ns/mnt is the
# namespace) once polkitd answers on the bus, or "failed: WHY"; then ends everything when its
# standard input closes. Logs in WORK/*.log.
set -uo pipefail

work=$1
rule=$2
policy=${3:-}

say_failed() {
  echo "failed: $*"
  exit 1
}

[ -d "$work" ] || say_failed "no folder $work"
[ -x /usr/lib/polkit-1/polkitd ] || say_failed "polkitd is not installed (Debian package polkitd)"
command -v dbus-daemon >/dev/null || say_failed "dbus-daemon is not installed"
# The propagation of this namespace's mounts is private (unshare's --propagation), so nothing
# below reaches the machine's mounts; this makes sure of it before anything is mounted.
mount --make-rprivate / || say_failed "the mounts cannot be made private"

mkdir -p "$work/rules" "$work/no-rules" "$work/root-home" "$work/actions"
chmod 700 "$work/root-home"
case $rule in
  allow) answer='polkit.Result.YES' ;;
  refuse) answer='polkit.Result.NO' ;;
  action) answer='action.id == "io.github.bramblet.scan-as-administrator" ? polkit.Result.YES : polkit.Result.NO' ;;
  *) say_failed "unknown rule $rule" ;;
esac
cat >"$work/rules/10-bramblet-test.rules" <<EOF
polkit.addRule(function(action, subject) {
  if (subject.user == "nobody") return $answer;
  return polkit.Result.NOT_HANDLED;
});
EOF
chmod 644 "$work/rules/10-bramblet-test.rules"
cat >"$work/bus.conf" <<'EOF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
  </policy>
  <policy user="polkitd">
    <allow own="org.freedesktop.PolicyKit1"/>
  </policy>
  <policy user="root">
    <allow own="org.freedesktop.PolicyKit1"/>
  </policy>
</busconfig>
EOF

mount -t tmpfs -o mode=755 bramblet-test-bus /run/dbus || say_failed "no tmpfs over /run/dbus"
mount --bind "$work/rules" /etc/polkit-1/rules.d || say_failed "the rules cannot be mounted"
if [ -d /usr/share/polkit-1/rules.d ]; then
  mount --bind "$work/no-rules" /usr/share/polkit-1/rules.d || say_failed "rules.d stays"
fi
mount --bind "$work/root-home" /root || say_failed "root's home cannot be replaced"
if [ -n "$policy" ]; then
  cp /usr/share/polkit-1/actions/org.freedesktop.policykit.policy "$work/actions/" ||
    say_failed "pkexec's own action is missing (Debian package pkexec)"
  cp "$policy" "$work/actions/" || say_failed "no policy $policy"
  chmod 644 "$work/actions"/*
  mount --bind "$work/actions" /usr/share/polkit-1/actions || say_failed "no actions mounted"
fi

children=()
end_all() {
  local i
  for ((i = ${#children[@]} - 1; i >= 0; i--)); do kill "${children[i]}" 2>/dev/null; done
  wait 2>/dev/null
}
trap end_all EXIT

dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile >"$work/bus.log" 2>&1 &
children+=($!)
polkit_answers() {
  dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.PolicyKit1 2>/dev/null |
    grep -q 'boolean true'
}
bus_answers() {
  dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetId >/dev/null 2>&1
}
wait_until() {
  local i
  for ((i = 0; i < 200; i++)); do "$@" && return 0; sleep 0.05; done
  return 1
}
wait_until bus_answers || say_failed "the system bus did not start: $(cat "$work/bus.log")"
/usr/lib/polkit-1/polkitd --no-debug >"$work/polkitd.log" 2>&1 &
children+=($!)
wait_until polkit_answers || say_failed "polkitd did not start: $(cat "$work/polkitd.log")"

echo "ready $$"
cat >/dev/null
