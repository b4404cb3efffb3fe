#!/usr/bin/env bash
# A Slurm cluster of one node, this machine, wholly inside one folder: its
# own munge key and socket, its own ports, state and logs, so that two of them
# run side by side. No systemd and no accounting.
#
#   cluster.sh start DIR [OWNER]   make DIR, start munged, slurmctld and slurmd,
#                                  wait for the node to be idle; print the
#                                  SLURM_CONF to use. When the process OWNER
#                                  (default: the caller) is gone, the cluster
#                                  stops by itself.
#   cluster.sh stop DIR            stop what start started (its pids, nothing else)
set -euo pipefail

fail() { echo "cluster.sh: $*" >&2; exit 1; }

stop() {
  local dir=$1 pid
  # Jobs first, while their node is there to end them.
  if [[ -f $dir/slurmctld.pid ]]; then
    export SLURM_CONF=$dir/slurm.conf
    timeout 10 scancel --user=root 2>/dev/null || true
    for _ in $(seq 100); do
      [[ -z $(timeout 10 squeue -h -o %i 2>/dev/null) ]] && break
      sleep 0.1
    done
  fi
  for name in slurmd slurmctld munged watch; do
    [[ -f $dir/$name.pid ]] || continue
    pid=$(<"$dir/$name.pid")
    # The watcher, once its owner is gone, is this very stop.
    [[ $pid =~ ^[0-9]+$ && $pid != "$$" ]] && kill "$pid" 2>/dev/null || true
  done
  for name in slurmd slurmctld munged; do
    [[ -f $dir/$name.pid ]] || continue
    pid=$(<"$dir/$name.pid")
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    rm -f "$dir/$name.pid"
  done
  rm -f "$dir/watch.pid"
}

# A port that nothing listens on; chosen at random so that clusters started
# at once do not pick the same one.
free_port() {
  local port used
  used=$(ss -Htan | awk '{sub(/.*:/, "", $4); print $4}')
  while :; do
    port=$((20000 + RANDOM % 40000))
    grep -qx "$port" <<<"$used" || grep -qx "$port" <<<"${taken:-}" || break
  done
  taken+=$'\n'$port
  echo "$port"
}

start() {
  local dir=$1 owner=$2
  for program in munged slurmctld slurmd sinfo squeue sbatch scancel; do
    command -v "$program" >/dev/null ||
      fail "$program is missing: install slurmctld, slurmd, slurm-client and munge (tools/setup.sh)"
  done
  [[ $(id -u) -eq 0 ]] || fail "slurmd runs jobs as their users and needs root"
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  # munged wants its socket's folder closed to others and its key apart.
  mkdir -p "$dir/munge" "$dir/munge-key" "$dir/state" "$dir/spool" "$dir/log"
  chmod 0755 "$dir" "$dir/munge"
  chmod 0700 "$dir/munge-key"
  head -c 1024 /dev/urandom >"$dir/munge-key/munge.key"
  chmod 0600 "$dir/munge-key/munge.key"
  local taken="" controller node cpus
  controller=$(free_port)
  node=$(free_port)
  cpus=$(nproc)
  cat >"$dir/slurm.conf" <<EOF
ClusterName=tuvra$$
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$controller
SlurmdPort=$node
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$dir/munge/munge.socket
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/backfill
MpiDefault=none
ReturnToService=2
SlurmdTimeout=30
InactiveLimit=0
KillWait=5
MinJobAge=300
MaxArraySize=10001
# Batch jobs start as soon as a CPU is free, not on the next of its 3 s rounds.
SchedulerParameters=batch_sched_delay=0
NodeName=localhost NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=debug Nodes=localhost Default=YES MaxTime=INFINITE State=UP
EOF
  munged --force --socket="$dir/munge/munge.socket" --key-file="$dir/munge-key/munge.key" \
    --pid-file="$dir/munged.pid" --log-file="$dir/log/munged.log" --seed-file="$dir/munge/seed" ||
    fail "munged did not start: $(tail -3 "$dir/log/munged.log" 2>/dev/null)"
  export SLURM_CONF=$dir/slurm.conf
  slurmctld -f "$SLURM_CONF" || fail "slurmctld did not start: $(tail -3 "$dir/log/slurmctld.log")"
  slurmd -f "$SLURM_CONF" -N localhost ||
    fail "slurmd did not start: $(tail -3 "$dir/log/slurmd.log")"
  # Gone with its owner, whatever ends it.
  setsid bash -c 'while kill -0 "$1" 2>/dev/null; do sleep 1; done; "$2" stop "$3"' \
    watch "$owner" "$0" "$dir" </dev/null >/dev/null 2>&1 &
  echo $! >"$dir/watch.pid"
  local state=""
  for _ in $(seq 300); do
    state=$(timeout 10 sinfo -h -n localhost -o %T 2>/dev/null || true)
    [[ $state == idle ]] && break
    sleep 0.1
  done
  [[ $state == idle ]] || fail "the node is not idle but \"$state\": $(tail -5 "$dir/log/slurmd.log")"
  echo "SLURM_CONF=$SLURM_CONF"
}

case "${1:-}" in
  start) [[ $# -ge 2 ]] || fail "start DIR [OWNER]"; start "$2" "${3:-$PPID}" ;;
  stop) [[ $# -eq 2 ]] || fail "stop DIR"; stop "$2" ;;
  *) fail "usage: cluster.sh start DIR [OWNER] | stop DIR" ;;
esac
