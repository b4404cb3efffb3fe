# An OpenSSH server of a test's own, to be sourced by a bash test:
#   sshd_start FOLDER [sshd_config line]...
# starts /usr/sbin/sshd on a free loopback port as the test's user, with its
# own host key and one authorized client key, all in FOLDER, and writes a
# client configuration, FOLDER/ssh_config, for the host "robot" (ssh -F
# FOLDER/ssh_config robot). The lines given are added to the server's
# configuration (SetEnv, AcceptEnv...). The server gets SIGKILL when the
# test's shell dies, however it dies (its parent-death signal); sshd_stop
# ends it sooner. Sets SSHD_PID, SSHD_PORT and SSH_CONFIG.

sshd_start() {
  local folder=$1; shift
  mkdir -p "$folder"
  folder=$(cd "$folder" && pwd)
  rm -f "$folder"/host_key* "$folder"/client_key* "$folder/known_hosts"
  ssh-keygen -q -t ed25519 -N '' -C test-host -f "$folder/host_key"
  ssh-keygen -q -t ed25519 -N '' -C test-client -f "$folder/client_key"
  cp "$folder/client_key.pub" "$folder/authorized_keys"
  # sshd wants its privilege separation folder when it starts as root.
  if [[ $(id -u) == 0 && ! -d /run/sshd ]]; then mkdir -m 0755 /run/sshd; fi
  local line
  for _ in 1 2 3 4 5 6 7 8; do
    SSHD_PORT=$((20000 + RANDOM % 40000))
    {
      echo "Port $SSHD_PORT"
      echo "ListenAddress 127.0.0.1"
      echo "HostKey $folder/host_key"
      echo "PidFile $folder/sshd.pid"
      echo "AuthorizedKeysFile $folder/authorized_keys"
      echo "StrictModes no"
      echo "UsePAM no"
      echo "PasswordAuthentication no"
      echo "KbdInteractiveAuthentication no"
      echo "PubkeyAuthentication yes"
      echo "PermitRootLogin yes"
      echo "LogLevel VERBOSE"
      for line in "$@"; do echo "$line"; done
    } >"$folder/sshd_config"
    : >"$folder/sshd.log"
    setpriv --pdeathsig KILL /usr/sbin/sshd -D -e -f "$folder/sshd_config" 2>>"$folder/sshd.log" &
    SSHD_PID=$!
    for _ in $(seq 100); do
      grep -q "Server listening on 127.0.0.1 port $SSHD_PORT" "$folder/sshd.log" && break
      kill -0 "$SSHD_PID" 2>/dev/null || break
      sleep 0.1
    done
    if grep -q "Server listening on 127.0.0.1 port $SSHD_PORT" "$folder/sshd.log"; then
      cat >"$folder/ssh_config" <<EOF
Host robot
  HostName 127.0.0.1
  Port $SSHD_PORT
  User $(id -un)
  IdentityFile $folder/client_key
  IdentitiesOnly yes
  UserKnownHostsFile $folder/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking accept-new
  BatchMode yes
  LogLevel ERROR
EOF
      SSH_CONFIG=$folder/ssh_config
      return 0
    fi
    kill "$SSHD_PID" 2>/dev/null
    wait "$SSHD_PID" 2>/dev/null
  done
  echo "sshd did not start:" >&2
  cat "$folder/sshd.log" >&2
  return 1
}

sshd_stop() {
  [[ -n ${SSHD_PID:-} ]] || return 0
  kill "$SSHD_PID" 2>/dev/null
  wait "$SSHD_PID" 2>/dev/null
  SSHD_PID=""
}
