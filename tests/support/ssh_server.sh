# SPDX-License-Identifier: MIT
# A private OpenSSH server for scripts (sourced, bash): the shell twin of support/SshServer.h.
# /usr/sbin/sshd listens on 127.0.0.1 alone, on a free port, with its own host key, user key,
# authorized keys and configuration in a folder of the caller's, and the sessions get a PATH of
# the caller's choosing. Clients use an `ssh` wrapper (put its folder first on PATH) that runs the
# real ssh with a private configuration (-F), so the user's own ~/.ssh is never read or written;
# each call appends the process id of that ssh to a file, for checks that it has ended.
#
#   ssh_server_start FOLDER SERVER_PATH   starts it; 0 when it listens, 77 when it cannot run
#                                         here (the reason in $ssh_server_problem), 1 otherwise
#   ssh_server_stop                       ends it, by its process id
# After a start: $ssh_server_port, $ssh_server_pid, $ssh_client_bin (the wrapper's folder) and
# $ssh_client_calls (the file of process ids).

ssh_server_pid=
ssh_server_problem=

# Whether something listens on 127.0.0.1:PORT.
ssh_server_listening() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

ssh_server_start() {
  local folder=$1 server_path=$2 tool attempt i
  for tool in /usr/sbin/sshd /usr/bin/ssh /usr/bin/ssh-keygen; do
    if [ ! -x "$tool" ]; then
      ssh_server_problem="$tool is not installed (openssh-server, openssh-client)"
      return 77
    fi
  done
  if [ "$(id -u)" != 0 ]; then
    ssh_server_problem="the private sshd logs in as root, and this does not run as root"
    return 77
  fi
  mkdir -p "$folder" /run/sshd || return 1
  for key in host_key user_key; do
    ssh-keygen -q -t ed25519 -N '' -C test -f "$folder/$key" || return 1
  done
  cp "$folder/user_key.pub" "$folder/authorized_keys"
  ssh_client_bin=$folder/client-bin
  ssh_client_calls=$folder/ssh-calls
  mkdir -p "$ssh_client_bin"
  # A port the kernel would give: a few tries, since another program may take it meanwhile.
  for attempt in 1 2 3 4 5; do
    ssh_server_port=$((20000 + RANDOM % 40000))
    ssh_server_listening "$ssh_server_port" && continue
    cat >"$folder/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port $ssh_server_port
HostKey $folder/host_key
AuthorizedKeysFile $folder/authorized_keys
PidFile none
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
PrintMotd no
LogLevel ERROR
SetEnv PATH=$server_path
EOF
    /usr/sbin/sshd -D -e -f "$folder/sshd_config" 2>>"$folder/sshd.log" &
    ssh_server_pid=$!
    for i in $(seq 100); do
      ssh_server_listening "$ssh_server_port" && break
      kill -0 "$ssh_server_pid" 2>/dev/null || break
      sleep 0.05
    done
    if ssh_server_listening "$ssh_server_port" && kill -0 "$ssh_server_pid" 2>/dev/null; then
      printf '[127.0.0.1]:%s %s\n' "$ssh_server_port" "$(cat "$folder/host_key.pub")" \
        >"$folder/known_hosts"
      cat >"$folder/ssh_config" <<EOF
Host *
  IdentityFile $folder/user_key
  IdentitiesOnly yes
  IdentityAgent none
  UserKnownHostsFile $folder/known_hosts
  GlobalKnownHostsFile /dev/null
EOF
      cat >"$ssh_client_bin/ssh" <<EOF
#!/bin/sh
echo \$\$ >>'$ssh_client_calls'
exec /usr/bin/ssh -F '$folder/ssh_config' "\$@"
EOF
      chmod 755 "$ssh_client_bin/ssh"
      return 0
    fi
    kill "$ssh_server_pid" 2>/dev/null
    wait "$ssh_server_pid" 2>/dev/null
    ssh_server_pid=
  done
  ssh_server_problem="sshd did not listen: $(tail -3 "$folder/sshd.log" 2>/dev/null)"
  return 1
}

ssh_server_stop() {
  if [ -n "$ssh_server_pid" ]; then
    kill "$ssh_server_pid" 2>/dev/null
    wait "$ssh_server_pid" 2>/dev/null
    ssh_server_pid=
  fi
}
