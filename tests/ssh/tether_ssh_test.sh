#!/usr/bin/env bash
# tuvra-run --board ssh:robot through a real OpenSSH server of the test's
# own, the robot being jtuvra-serve here on the simulated board: the same
# program and seed run locally and tethered write the same trace; with the
# local ssh client killed mid-run the program's calls fail and the JVM ends,
# while the server stops the wheels and ends; the server listens on no
# socket. Times are printed, not judged. Arguments: tuvra-run, the programs'
# jar, jtuvra-serve, the simulated board's folder, the virtual webcam, the
# world, a scratch folder, the pattern of the JVM's check failures.
set -uo pipefail
tuvra_run=$1 programs=$2 serve=$3 board_dir=$4 webcam=$5 world=$6 work=$7 check_failures=$8
here=$(cd "${0%/*}" && pwd)
source "$here/../support/sshd.sh"
rm -rf "$work" && mkdir -p "$work"
sshd_start "$work/sshd" || exit 1
trap 'sshd_stop' EXIT

status=0
fail() { echo "FAIL: $*"; status=1; }
now() { date +%s%N; }
ms_since() { echo $((($(now) - $1) / 1000000)); }
descendants() {
  local child
  for child in $(ps -o pid= --ppid "$1"); do echo "$child"; descendants "$child"; done
}

# The robot's side: a script there sets the server's environment and runs
# it, so that only the script's path (quoted) goes through the remote
# shell. It leaves the server's pid in NAME.pid. NAME, then the trace file
# (none when empty).
server() {
  local name=$1 trace=$2
  {
    echo '#!/usr/bin/env bash'
    printf 'export LD_LIBRARY_PATH=%q LD_PRELOAD=%q TUVRA_WORLD=%q\n' "$board_dir" "$webcam" "$world"
    echo 'export TUVRA_CLOCK=deterministic TUVRA_SEED=7 VWEBCAM_DARK_FRAMES=0 TUVRA_DIAGNOSTICS=off'
    printf 'export VUROBOT_SIM_LOG=%q\n' "$work/$name.sim.log"
    if [[ -n $trace ]]; then printf 'export TUVRA_TRACE=%q\n' "$trace"; fi
    printf 'echo $$ >%q\n' "$work/$name.pid"
    printf 'exec %q\n' "$serve"
  } >"$work/$name.sh"
  chmod +x "$work/$name.sh"
  printf '%q' "$work/$name.sh"
}
# tuvra-run --board ssh:robot with the server NAME: the program's
# arguments; its output in NAME.out and NAME.err.
tethered() {
  local name=$1; shift
  TUVRA_TETHER_SSH="ssh -F $SSH_CONFIG -T" TUVRA_TETHER_SERVE=$(server "$name" "${trace:-}") \
    TUVRA_TETHER_TIMEOUT_MS=30000 TUVRA_DIAGNOSTICS=off ${in_background:+exec} "$tuvra_run" --board ssh:robot \
    -Xcheck:jni -cp "$programs" ApiProgram "$@" >"$work/$name.out" 2>"$work/$name.err"
}
check_jvm() {
  if grep -qE "$check_failures" "$work/$1.out" "$work/$1.err"; then
    fail "$1: the JVM's checks complained"; cat "$work/$1.err"
  fi
  ! compgen -G "hs_err_pid*.log" >/dev/null || fail "$1: the JVM crashed"
}
last_speed() { grep 'Tuvra:Robot D,' "$1" | tail -1 | tr -d '\r'; }
listening_inodes() {
  awk 'FNR > 1 && (($4 == "0A" && FILENAME ~ /tcp/) || ($4 == "07" && FILENAME ~ /udp/)) {print $10}' \
    /proc/net/tcp /proc/net/tcp6 /proc/net/udp /proc/net/udp6 2>/dev/null | sort -u
}
cd "$work" || exit 1

# The same deterministic run here and through ssh: the same output, the same
# trace.
start=$(now)
TUVRA_DIAGNOSTICS=off "$tuvra_run" --world "$world" --clock deterministic --seed 7 \
  --trace "$work/local.jsonl" -Xcheck:jni -cp "$programs" ApiProgram return \
  >"$work/local.out" 2>"$work/local.err"
actual=$?
[[ $actual == 0 ]] || { fail "local: status $actual"; cat "$work/local.err"; }
echo "local run: $(ms_since "$start") ms"
start=$(now)
trace=$work/tethered.jsonl tethered tethered return; actual=$?
echo "tethered run through ssh: $(ms_since "$start") ms"
[[ $actual == 0 ]] || { fail "tethered: status $actual"; cat "$work/tethered.err"; }
check_jvm tethered
cmp -s "$work/local.out" "$work/tethered.out" || fail "the outputs differ: $(cat "$work/tethered.out")"
local_lines=$(wc -l <"$work/local.jsonl" 2>/dev/null || echo 0)
((local_lines > 20)) || fail "the local trace has $local_lines lines"
cmp -s "$work/local.jsonl" "$work/tethered.jsonl" ||
  { fail "the tethered trace is not the local one:"; diff "$work/local.jsonl" "$work/tethered.jsonl" | head -20; }

# A run cut by its ssh client killed: the program's calls fail within the
# deadline, the JVM ends, and the server stops the wheels and ends.
(in_background=1 tethered cut busy) &
run=$!
for _ in $(seq 1200); do
  grep -q '^ready$' "$work/cut.out" 2>/dev/null && break
  kill -0 "$run" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q '^ready$' "$work/cut.out"; then
  fail "cut: the program did not start"; cat "$work/cut.err"; kill "$run"; wait "$run"
else
  read -r server_pid <"$work/cut.pid"
  # No socket of the server's (nor of a process it started) listens.
  mapfile -t owned < <(for p in "$server_pid" $(descendants "$server_pid"); do
                         find "/proc/$p/fd" -lname 'socket:*' -printf '%l\n' 2>/dev/null; done |
                       sed 's/socket:\[\(.*\)\]/\1/' | sort -u)
  listens=$(comm -12 <(printf '%s\n' "${owned[@]}" | sort) <(listening_inodes))
  [[ -z $listens ]] || fail "the server listens (socket inodes $listens)"
  echo "the server holds ${#owned[@]} sockets, none listening"
  grep -q 'D,600,600' "$work/cut.sim.log" || fail "cut: the wheels never turned"
  client=""
  for p in $(descendants "$run"); do
    [[ $(cat "/proc/$p/comm" 2>/dev/null) == ssh ]] && client=$p
  done
  if [[ -z $client ]]; then
    fail "cut: no ssh client found"; kill "$run"; wait "$run"
  else
    begin=$(now)
    kill -KILL "$client"
    ended=""
    for _ in $(seq 1200); do
      kill -0 "$run" 2>/dev/null || { ended=$(ms_since "$begin"); break; }
      sleep 0.1
    done
    # Far beyond the calls' deadline (30 s).
    [[ -n $ended ]] || { fail "cut: the JVM outlived its link by 120 s"; kill -KILL "$run"; }
    wait "$run"; actual=$?
    gone=""
    for _ in $(seq 600); do
      [[ -d /proc/$server_pid ]] || { gone=$(ms_since "$begin"); break; }
      sleep 0.1
    done
    echo "cut: the JVM ended ${ended:-?} ms after the client was killed (status $actual)," \
         "the server ${gone:-?} ms after"
    [[ $actual != 0 ]] || fail "cut: status 0 though the link was cut"
    grep -q 'tether: ' "$work/cut.err" || { fail "cut: no call failed with the link"; cat "$work/cut.err"; }
    check_jvm cut
    [[ -n $gone ]] || fail "cut: the server outlived its link by 60 s"
    [[ $(last_speed "$work/cut.sim.log") == *'D,0,0' ]] ||
      fail "cut: the server did not stop the wheels (last speed: $(last_speed "$work/cut.sim.log"))"
  fi
fi

((status == 0)) && echo "every case as expected"
exit $status
