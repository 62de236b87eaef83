# SPDX-License-Identifier: MIT
# A private one-node Ceph cluster for tests and benchmarks (sourced, bash; support/CephCluster.h
# runs it too): one monitor on 127.0.0.1 alone on a free port, one manager, one OSD on the
# in-memory object store (no disk), one metadata server, a file system made with `ceph fs new`,
# mounted with ceph-fuse in a folder of the caller's. Authentication is off inside it. Its
# configuration, data, logs and admin sockets all live in the caller's folder (never /etc/ceph or
# /var/lib/ceph); every daemon runs in the foreground of its own process, ended by its id.
#
#   ceph_cluster_start FOLDER   starts it; 0 when the file system is mounted at FOLDER/mnt, 77
#                               when it cannot run here (the reason in $ceph_cluster_problem), 1
#                               otherwise (the reason there too)
#   ceph_cluster_remount        unmounts and mounts the client again (its caches empty)
#   ceph_cluster_readdirs       prints the metadata server's count of folder listings so far
#   ceph_cluster_stop           ends the client and the daemons, by their process ids
#   ceph_cluster_load FOLDER    takes up a cluster started by another shell (its state file), so
#                               that the functions above work on it
# After a start: $ceph_cluster_conf (the configuration, for `ceph -c` or CEPH_CONF),
# $ceph_cluster_mount (the mounted folder), $ceph_cluster_pids (the daemons' and the client's ids).

ceph_cluster_problem=
ceph_cluster_pids=
ceph_cluster_fuse_pid=

# Whether process $1 still runs (a zombie, ended but not yet reaped by its new parent, does not).
ceph_cluster_running() {
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

ceph_cluster_listening() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# Runs a command of the cluster's command-line tool against this cluster, with a time limit.
ceph_cluster_cli() {
  timeout 30 ceph -c "$ceph_cluster_conf" --connect-timeout 10 "$@"
}

ceph_cluster_stopped() { ! ceph_cluster_running "$1"; }

# Waits up to $1 tenths of a second for the command after it to succeed (however long each try
# takes: the time is counted, not the tries).
ceph_cluster_wait() {
  local deadline=$((SECONDS + ($1 + 9) / 10))
  shift
  while :; do
    "$@" >/dev/null 2>&1 && return 0
    [ "$SECONDS" -ge "$deadline" ] && return 1
    sleep 0.1
  done
}

ceph_cluster_osd_up() {
  ceph_cluster_cli osd stat 2>/dev/null | grep -q ' 1 up'
}

# The last lines a daemon wrote, on one line, for a message.
ceph_cluster_log_tail() {
  tail -n 3 "$ceph_cluster_folder/log/$1.log" "$ceph_cluster_folder/log/${1%%.*}.out" 2>/dev/null |
    tr '\n' ' ' | cut -c1-600
}

ceph_cluster_mds_active() {
  ceph_cluster_cli mds stat 2>/dev/null | grep -q 'up:active'
}

ceph_cluster_mounted() {
  grep -q " $ceph_cluster_mount fuse.ceph-fuse " /proc/self/mounts
}

ceph_cluster_mount() {
  mkdir -p "$ceph_cluster_mount"
  ceph-fuse -f -c "$ceph_cluster_conf" --id admin "$ceph_cluster_mount" \
    >>"$ceph_cluster_folder/log/fuse.out" 2>&1 &
  ceph_cluster_fuse_pid=$!
  echo "$ceph_cluster_fuse_pid" >"$ceph_cluster_folder/run/fuse.pid"
  if ! ceph_cluster_wait 600 ceph_cluster_mounted; then
    ceph_cluster_problem="ceph-fuse did not mount (see $ceph_cluster_folder/log)"
    return 1
  fi
}

ceph_cluster_unmount() {
  if ceph_cluster_mounted; then
    umount "$ceph_cluster_mount" 2>/dev/null || umount -l "$ceph_cluster_mount" 2>/dev/null
  fi
  if [ -n "$ceph_cluster_fuse_pid" ]; then
    ceph_cluster_wait 100 ceph_cluster_stopped "$ceph_cluster_fuse_pid" ||
      kill "$ceph_cluster_fuse_pid" 2>/dev/null
    ceph_cluster_wait 100 ceph_cluster_stopped "$ceph_cluster_fuse_pid" ||
      kill -9 "$ceph_cluster_fuse_pid" 2>/dev/null
    wait "$ceph_cluster_fuse_pid" 2>/dev/null
    ceph_cluster_fuse_pid=
  fi
}

ceph_cluster_remount() {
  ceph_cluster_unmount
  ceph_cluster_mount || return 1
  ceph_cluster_save
}

# The count of folder listings the metadata server answered since it started.
ceph_cluster_readdirs() {
  timeout 30 ceph --admin-daemon "$ceph_cluster_folder/run/mds.a.asok" perf dump mds_server |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["mds_server"]["req_readdir_latency"]["avgcount"])'
}

ceph_cluster_start() {
  local folder=$1 tool port attempt fsid daemon
  ceph_cluster_folder=$folder
  ceph_cluster_conf=$folder/ceph.conf
  ceph_cluster_mount=$folder/mnt
  for tool in ceph-mon ceph-mgr ceph-osd ceph-mds ceph-fuse ceph monmaptool ceph-authtool; do
    if ! command -v "$tool" >/dev/null; then
      ceph_cluster_problem="$tool is not installed (ceph-mon, ceph-mgr, ceph-osd, ceph-mds, ceph-fuse, ceph-common)"
      return 77
    fi
  done
  if [ ! -c /dev/fuse ] || ! : 2>/dev/null <>/dev/fuse; then
    ceph_cluster_problem="/dev/fuse cannot be opened here, so ceph-fuse cannot mount"
    return 77
  fi
  if [ "$(id -u)" != 0 ]; then
    ceph_cluster_problem="ceph-fuse mounts as root, and this does not run as root"
    return 77
  fi
  mkdir -p "$folder/run" "$folder/log" "$folder/mon.a" "$folder/mgr.x" "$folder/osd.0" \
    "$folder/mds.a" || return 1
  fsid=$(cat /proc/sys/kernel/random/uuid)
  for attempt in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 40000))
    ceph_cluster_listening "$port" || break
  done
  cat >"$ceph_cluster_conf" <<EOF
[global]
fsid = $fsid
mon host = v1:127.0.0.1:$port
public addr = 127.0.0.1
ms bind msgr2 = false
ms bind ipv6 = false
auth cluster required = none
auth service required = none
auth client required = none
auth supported = none
run dir = $folder/run
admin socket = $folder/run/\$name.asok
log file = $folder/log/\$name.log
pid file = $folder/run/\$name.pid
keyring = $folder/keyring
crash dir = $folder/log/crash
osd pool default size = 1
osd pool default min size = 1
osd pool default pg autoscale mode = off
mon allow pool size one = true
mon allow pool delete = true
mon warn on pool no redundancy = false
mon data avail warn = 1
mon data avail crit = 0
osd crush chooseleaf type = 0
[mon]
mon data = $folder/mon.\$id
mon cluster log file = $folder/log/cluster.log
[mgr]
mgr data = $folder/mgr.\$id
mgr initial modules =
[osd]
osd data = $folder/osd.\$id
osd objectstore = memstore
memstore device bytes = 2147483648
osd max object name len = 460
osd max object namespace len = 64
[mds]
mds data = $folder/mds.\$id
# The statistics of folders reach their ancestors within about a second rather than five.
mds scatter nudge interval = 1
mds dirstat min interval = 0.1
[client]
admin socket = $folder/run/client.\$pid.asok
EOF
  ceph-authtool --create-keyring "$folder/keyring" --gen-key -n mon. --cap mon 'allow *' \
    >/dev/null 2>&1 || { ceph_cluster_problem="ceph-authtool failed"; return 1; }
  monmaptool --create --clobber --fsid "$fsid" --addv a "[v1:127.0.0.1:$port]" \
    "$folder/monmap" >/dev/null 2>&1 || { ceph_cluster_problem="monmaptool failed"; return 1; }
  ceph-mon -c "$ceph_cluster_conf" --mkfs -i a --monmap "$folder/monmap" \
    --keyring "$folder/keyring" >"$folder/log/mon.mkfs" 2>&1 ||
    { ceph_cluster_problem="ceph-mon --mkfs failed (see $folder/log)"; return 1; }
  ceph-mon -f -c "$ceph_cluster_conf" -i a >"$folder/log/mon.out" 2>&1 &
  ceph_cluster_pids="$!"
  if ! ceph_cluster_wait 300 ceph_cluster_cli mon stat; then
    ceph_cluster_problem="the monitor did not answer on 127.0.0.1:$port (see $folder/log)"
    return 1
  fi
  ceph-mgr -f -c "$ceph_cluster_conf" -i x >"$folder/log/mgr.out" 2>&1 &
  ceph_cluster_pids="$ceph_cluster_pids $!"
  local uuid
  uuid=$(cat /proc/sys/kernel/random/uuid)
  ceph_cluster_cli osd new "$uuid" 0 >/dev/null 2>&1 ||
    { ceph_cluster_problem="ceph osd new failed"; return 1; }
  ceph-osd -c "$ceph_cluster_conf" -i 0 --mkfs --osd-uuid "$uuid" >"$folder/log/osd.mkfs" 2>&1 ||
    { ceph_cluster_problem="ceph-osd --mkfs failed (see $folder/log)"; return 1; }
  ceph-osd -f -c "$ceph_cluster_conf" -i 0 >"$folder/log/osd.out" 2>&1 &
  ceph_cluster_pids="$ceph_cluster_pids $!"
  ceph-mds -f -c "$ceph_cluster_conf" -i a >"$folder/log/mds.out" 2>&1 &
  ceph_cluster_pids="$ceph_cluster_pids $!"
  echo "$ceph_cluster_pids" >"$folder/run/daemons.pid"
  ceph_cluster_cli osd pool create cephfs_data 8 >/dev/null 2>&1 &&
    ceph_cluster_cli osd pool create cephfs_metadata 8 >/dev/null 2>&1 &&
    ceph_cluster_cli fs new cephfs cephfs_metadata cephfs_data >/dev/null 2>&1 ||
    { ceph_cluster_problem="the file system could not be made (see $folder/log)"; return 1; }
  # A loaded machine may take a minute or two to bring the OSD up and the metadata server active.
  if ! ceph_cluster_wait 1200 ceph_cluster_osd_up; then
    ceph_cluster_problem="the OSD did not come up: $(ceph_cluster_log_tail osd.0)"
    return 1
  fi
  if ! ceph_cluster_wait 1200 ceph_cluster_mds_active; then
    ceph_cluster_problem="the metadata server did not become active: $(ceph_cluster_cli mds stat 2>&1 | head -1); $(ceph_cluster_cli osd stat 2>&1 | head -1)"
    return 1
  fi
  ceph_cluster_mount || return 1
  ceph_cluster_save
  return 0
}

ceph_cluster_save() {
  printf '%s\n%s\n' "$ceph_cluster_pids" "$ceph_cluster_fuse_pid" >"$ceph_cluster_folder/run/state"
}

ceph_cluster_load() {
  ceph_cluster_folder=$1
  ceph_cluster_conf=$1/ceph.conf
  ceph_cluster_mount=$1/mnt
  { read -r ceph_cluster_pids; read -r ceph_cluster_fuse_pid; } <"$1/run/state"
}

ceph_cluster_stop() {
  local pid
  ceph_cluster_unmount
  for pid in $ceph_cluster_pids; do kill "$pid" 2>/dev/null; done
  for pid in $ceph_cluster_pids; do
    ceph_cluster_wait 100 ceph_cluster_stopped "$pid" || kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  ceph_cluster_pids=
}
