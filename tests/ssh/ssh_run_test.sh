#!/usr/bin/env bash
# tuvra-run --on against a robot that is this machine behind an OpenSSH
# server of the test's own: the board build's JVM (under the emulator) with
# its natives on the simulated board, whose call log shows the wheels. The
# run is deployed, copies nothing the second time, forwards the output and
# the status, stops the wheels after Ctrl-C and after its ssh client is
# killed, names an earlier run still going, starts nothing when a need is
# unmet, opens no listening socket on the robot, and brings its recording
# back; with VIEW=1 the viewer shows it live. HAS_CHECK=0: the runner has no
# jtuvra-check (a PC's build), so the case of the unmet need is left out. Times are measured and printed, not judged: the deadlines are far
# beyond them. Arguments: tuvra-run, the robot's jtuvra-runner, the programs'
# jar, the simulated board's folder, a scratch folder, the pattern of the
# JVM's check failures.
set -uo pipefail
tuvra_run=$1 runner=$2 programs=$3 board_dir=$4 work=$5 check_failures=$6
here=$(cd "${0%/*}" && pwd)
source "$here/../support/sshd.sh"
rm -rf "$work" && mkdir -p "$work"
robot=$work/robot log=$work/sim.log
sshd_start "$work/sshd" \
  "SetEnv LD_LIBRARY_PATH=$board_dir VUROBOT_SIM_LOG=$log TUVRA_RUN_DIR=$robot" \
  "AcceptEnv JAVA_HOME" || exit 1
trap 'sshd_stop' EXIT

status=0
fail() { echo "FAIL: $*"; status=1; }
now() { date +%s%N; }
ms_since() { echo $((($(now) - $1) / 1000000)); }
# tuvra-run on the robot: NAME [tuvra-run's options --] the program's
# arguments; its output in $work/NAME.out, its status returned.
on_robot() {
  local name=$1; shift
  local options=()
  if [[ " $* " == *" -- "* ]]; then
    while [[ $1 != -- ]]; do options+=("$1"); shift; done
    shift
  fi
  ((!${in_background:-0})) || trap - INT QUIT
  ${in_background:+exec} "$tuvra_run" --ssh-config "$SSH_CONFIG" --runner "$runner" "${options[@]}" --on robot \
    -Xcheck:jni -cp "$programs" ApiProgram "$@" >"$work/$name.out" 2>&1
}
# The same in the background, $! being tuvra-run's pid, with SIGINT as a
# terminal gives it (a background job's is ignored).
start_on_robot() { (in_background=1 on_robot "$@") & }
# Waits up to $2 seconds for a line matching $3 in file $1.
wait_for_line() {
  for _ in $(seq $(($2 * 10))); do
    grep -qE -- "$3" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
# The program of the run going on the robot: its pid, from the runner's
# record, if it runs.
remote_program() {
  local pid
  read -r pid _ <"$robot/running" 2>/dev/null || return 1
  [[ -d /proc/$pid ]] && printf '%s\n' "$pid"
}
descendants() {
  local child
  for child in $(ps -o pid= --ppid "$1"); do echo "$child"; descendants "$child"; done
}
last_speed() { grep 'Tuvra:Robot D,' "$log" | tail -1 | tr -d '\r'; }
check_output() {
  if grep -qE "$check_failures" "$work/$1.out"; then fail "$1: the JVM's checks complained"; cat "$work/$1.out"; fi
}
expect() {  # name, expected status, actual status, pattern the output must hold
  if [[ $3 != "$2" ]] || ! grep -qE -- "$4" "$work/$1.out"; then
    fail "$1: status $3 (expected $2), or no \"$4\" in:"; cat "$work/$1.out"
  fi
  check_output "$1"
}

# Deployed and run: the output and the status forwarded, each argument as it
# was given (none reaches a shell).
start=$(now)
on_robot first return; expect first 0 $? '^driving$'
echo "first run (copy and start): $(ms_since "$start") ms"
grep -q 'copying 1 of 1 files' "$work/first.out" || fail "the first run copied nothing"
start=$(now)
on_robot second return; expect second 0 $? 'nothing to copy'
echo "second run (nothing to copy): $(ms_since "$start") ms"
odd="it's \$(touch $work/touched) \"a  b\" \\n;"$'\n'"and a second line"
on_robot odd "$odd"; actual=$?
expect odd 1 "$actual" 'IllegalArgumentException: it'"'"'s \$\(touch'
grep -qF "and a second line" "$work/odd.out" || fail "the argument's second line was lost"
[[ ! -e $work/touched ]] || fail "an argument reached a shell"
on_robot throw throw; expect throw 1 $? 'IllegalStateException: on purpose'
# Standard output and standard error each to its own.
"$tuvra_run" --ssh-config "$SSH_CONFIG" --runner "$runner" --on robot -cp "$programs" ApiProgram throw \
  >"$work/streams.stdout" 2>"$work/streams.stderr"
grep -q 'on purpose' "$work/streams.stderr" && ! grep -q 'on purpose' "$work/streams.stdout" ||
  fail "streams: the exception is not on standard error alone"

# A run that waits, ended from the PC: SIGINT to tuvra-run, the local ssh
# client killed, and the client stopped (a link that drops silently, until
# the runner misses the PC's lines). Each time the wheels stop and no
# program is left.
stopped_run() {  # name, then how it ends: sigint, kill-ssh or stop-ssh
  local name=$1 how=$2
  : >"$log"
  start_on_robot "$name" wait
  local run=$!
  wait_for_line "$work/$name.out" 120 '^ready$' || { fail "$name: the program did not start"; cat "$work/$name.out"; kill "$run"; return; }
  local program
  program=$(remote_program) || { fail "$name: no program on the robot"; return; }
  local client="" p
  for p in $(descendants "$run"); do
    [[ $(cat "/proc/$p/comm" 2>/dev/null) == ssh ]] &&
      [[ $(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null) == *' run ' ]] && client=$p
  done
  [[ -n $client ]] || { fail "$name: no ssh client found"; kill -INT "$run"; wait "$run"; return; }
  local begin
  begin=$(now)
  case $how in
    sigint) kill -INT "$run" ;;
    kill-ssh) kill -KILL "$client" ;;
    # A link that drops without a word: the client goes silent.
    stop-ssh) kill -STOP "$client" ;;
  esac
  local gone=""
  for _ in $(seq 200); do
    [[ -d /proc/$program ]] || { gone=$(ms_since "$begin"); break; }
    sleep 0.1
  done
  [[ $how != stop-ssh ]] || kill -CONT "$client" 2>/dev/null
  # A program that did not end fails the case, not the test's deadline.
  [[ -n $gone ]] || kill -INT "$run" 2>/dev/null
  wait "$run"; local actual=$?
  local ended
  ended=$(ms_since "$begin")
  [[ -n $gone ]] || fail "$name: the program on the robot outlived the run by 20 s"
  [[ $(last_speed) == *'D,0,0' ]] || fail "$name: the wheels did not stop (last speed: $(last_speed))"
  for _ in $(seq 200); do [[ -e $robot/running ]] || break; sleep 0.1; done
  [[ ! -e $robot/running ]] || fail "$name: the runner left its record of the run"
  echo "$name: the program on the robot ended ${gone:-?} ms after, tuvra-run $ended ms after (status $actual)"
  check_output "$name"
  if [[ $how == sigint ]]; then
    [[ $actual == 130 ]] || fail "$name: status $actual after SIGINT (expected 130)"
  else
    [[ $actual != 0 ]] || fail "$name: status 0 though the run was cut"
  fi
}
stopped_run sigint sigint
stopped_run kill_ssh kill-ssh
stopped_run silent_link stop-ssh

# An earlier run still going: the next is refused with its pid, time and
# class, until --stop-earlier, which stops it (wheels stopped) and runs.
: >"$log"
start_on_robot earlier wait
earlier=$!
if wait_for_line "$work/earlier.out" 120 '^ready$'; then
  program=$(remote_program)
  on_robot refused return; actual=$?
  expect refused 1 "$actual" "an earlier run is still going on the robot: pid $program since [0-9T:-]+, class ApiProgram"
  grep -q '^driving$' "$work/refused.out" && fail "refused: the second program ran"
  [[ -d /proc/$program ]] || fail "refused: the earlier program ended"
  on_robot replacing --stop-earlier -- return; actual=$?
  expect replacing 0 "$actual" "stopping the earlier run: pid $program"
  grep -q '^driving$' "$work/replacing.out" || fail "replacing: the new program did not run"
  wait "$earlier"; actual=$?
  [[ $actual == 143 ]] || fail "earlier: status $actual once stopped (expected 143, SIGTERM)"
else
  fail "earlier: the program did not start"; cat "$work/earlier.out"; kill -INT "$earlier"; wait "$earlier"
fi

# A need unmet: nothing starts (where the runner has jtuvra-check).
if [[ ${HAS_CHECK:-1} == 1 ]]; then
: >"$log"
on_robot unmet --ssh-option SetEnv=JAVA_HOME=/nonexistent -- return
actual=$?
expect unmet 1 "$actual" 'does not meet a need of jtuvra, so nothing was started'
grep -q 'NO (' "$work/unmet.out" || fail "unmet: the need is not named"
grep -q '^driving$' "$work/unmet.out" && fail "unmet: the program ran"
[[ ! -s $log ]] || fail "unmet: the board was called"
fi

# No listening socket on the robot's side while a program runs: no socket of
# the runner's or the program's processes is one that listens.
listening_inodes() {
  awk 'FNR > 1 && (($4 == "0A" && FILENAME ~ /tcp/) || ($4 == "07" && FILENAME ~ /udp/)) {print $10}' \
    /proc/net/tcp /proc/net/tcp6 /proc/net/udp /proc/net/udp6 2>/dev/null | sort -u
}
start_on_robot sockets wait
run=$!
if wait_for_line "$work/sockets.out" 120 '^ready$'; then
  program=$(remote_program)
  group=$(ps -o pgid= -p "$program" | tr -d ' ')
  mapfile -t robot_side < <(ps -eo pid=,pgid=,ppid= | awk -v g="$group" -v p="$program" \
    '$2 == g || $1 == p {print $1}'; ps -o ppid= -p "$program" | tr -d ' ')
  mapfile -t owned < <(for p in "${robot_side[@]}"; do
                         find "/proc/$p/fd" -lname 'socket:*' -printf '%l\n' 2>/dev/null; done |
                       sed 's/socket:\[\(.*\)\]/\1/' | sort -u)
  listens=$(comm -12 <(printf '%s\n' "${owned[@]}" | sort) <(listening_inodes))
  [[ -z $listens ]] || fail "sockets: the robot's side listens (socket inodes $listens)"
  echo "sockets: ${#robot_side[@]} processes on the robot's side, ${#owned[@]} sockets, none listening"
  kill -INT "$run"; wait "$run"
else
  fail "sockets: the program did not start"; cat "$work/sockets.out"; kill -INT "$run"; wait "$run"
fi

# The recording comes back with the run, and stays on the robot for --fetch.
on_robot recorded --record "$work/recorded.mcap" -- return; actual=$?
expect recorded 0 "$actual" "the recording is in $work/recorded.mcap"
[[ $(head -c 5 "$work/recorded.mcap" 2>/dev/null | od -An -c | tr -d ' ') == '211MCAP' ]] ||
  fail "recorded: $work/recorded.mcap is no MCAP file"
mkdir -p "$work/fetched"
(cd "$work/fetched" && "$tuvra_run" --ssh-config "$SSH_CONFIG" --runner "$runner" --fetch robot) \
  >"$work/fetch.out" 2>&1; actual=$?
expect fetch 0 "$actual" 'fetched 1 recordings'
fetched=("$work"/fetched/*.mcap)
cmp -s "${fetched[0]}" "$work/recorded.mcap" || fail "fetch: the robot's copy differs from the run's"
(cd "$work/fetched" && "$tuvra_run" --ssh-config "$SSH_CONFIG" --runner "$runner" --fetch robot) \
  >"$work/fetch_again.out" 2>&1; actual=$?
expect fetch_again 0 "$actual" 'no recording to fetch from robot \(1 here already\)'

# Watched live (where the build has the viewer): the viewer reads the
# recording as it streams back and serves the run's calls.
http_get() {  # port, path
  local connection
  exec {connection}<>"/dev/tcp/127.0.0.1/$1" || return 1
  printf 'GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' "$2" >&"$connection"
  cat <&"$connection"
  exec {connection}>&-
}
if [[ ${VIEW:-0} == 1 ]]; then
  (trap - INT QUIT
   TUVRA_VIEW_PORT=0 exec "$tuvra_run" --ssh-config "$SSH_CONFIG" --runner "$runner" --view --on robot \
     -Xcheck:jni -cp "$programs" ApiProgram return) >"$work/view.out" 2>&1 &
  run=$!
  if wait_for_line "$work/view.out" 120 'the run has ended \(status 0\)'; then
    port=$(grep -oE 'watch the run at http://127\.0\.0\.1:[0-9]+/' "$work/view.out" | grep -oE '[0-9]+/$' | tr -d /)
    state=$(http_get "${port:-0}" '/api/recording/state?t=1000')
    [[ $state == *'"index":'[1-9]* ]] || fail "view: the viewer shows no call of the run: $state"
  else
    fail "view: the run did not end"
  fi
  kill -INT "$run"; wait "$run"; actual=$?
  expect view 0 "$actual" '^driving$'
fi

((status == 0)) && echo "every case as expected"
exit $status
