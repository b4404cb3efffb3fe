#!/usr/bin/env bash
# tuvra-run --debug PORT: jdb attaches on loopback and reads a variable of
# the running program, in a local run (recorded), in the replay of that
# recording and in a tethered run against a local jtuvra-serve.
# Arguments: tuvra-run, the program's jar, jtuvra-serve, the simulated
# board's folder, the virtual webcam.
set -euo pipefail
run=$1 jar=$2 serve=$3 board_dir=$4 webcam=$5
work=$(mktemp -d "${TMPDIR:-/tmp}/debug_test.XXXXXX")
trap 'rm -rf "$work"' EXIT
cat >"$work/serve.sh" <<SCRIPT
#!/bin/sh
unset TUVRA_TETHER TUVRA_RECORD TUVRA_DEBUG_PORT
export LD_LIBRARY_PATH=$board_dir LD_PRELOAD=$webcam
exec $serve
SCRIPT
chmod +x "$work/serve.sh"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# Whether the file comes to hold the text within a minute.
wait_for() {
  for _ in $(seq 600); do
    grep -qF -- "$1" "$2" && return 0
    sleep 0.1
  done
  return 1
}
status=0
attach() {
  local name=$1; shift
  local port pid out="$work/$name.out"
  # Another program may take the free port first: a few tries.
  for _ in 1 2 3; do
    port=$(free_port)
    rm -f "$work/in"; mkfifo "$work/in"
    TUVRA_DIAGNOSTICS=off "$run" --debug "$port" "$@" -Xcheck:jni -cp "$jar" DebugTarget \
      <"$work/in" >"$out" 2>"$work/$name.err" &
    pid=$!
    exec 3>"$work/in"
    for _ in $(seq 600); do
      grep -q '^ready$' "$out" && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    grep -q 'bind failed' "$work/$name.err" || break
    exec 3>&-
    wait "$pid" || true
  done
  if ! grep -q '^ready$' "$out"; then
    echo "$name: the program did not get ready"; cat "$work/$name.err"; status=1
  else
    # A breakpoint in poke, which a line of input calls: the variable is
    # read there, in the program's main thread.
    rm -f "$work/jdb.in"; mkfifo "$work/jdb.in"
    timeout 300 jdb -attach "127.0.0.1:$port" <"$work/jdb.in" >"$work/$name.jdb" 2>&1 &
    local jdb=$!
    exec 4>"$work/jdb.in"
    echo "stop in DebugTarget.poke" >&4
    if wait_for 'Set breakpoint DebugTarget.poke' "$work/$name.jdb"; then
      echo >&3
      # The stop's whole line first: jdb knows the thread's classes only once
      # it has printed where it stopped, and says "Name unknown" before.
      if wait_for 'DebugTarget.poke(), line=' "$work/$name.jdb"; then
        for _ in 1 2 3; do
          echo "print DebugTarget.steps" >&4
          wait_for 'DebugTarget.steps = ' "$work/$name.jdb" || break
          grep -q 'DebugTarget.steps = 42' "$work/$name.jdb" && break
          sleep 0.5
        done
      fi
      echo cont >&4
    fi
    echo quit >&4
    exec 4>&-
    wait "$jdb" || true
    if grep -q 'DebugTarget.steps = 42' "$work/$name.jdb"; then
      echo "$name: jdb read DebugTarget.steps = 42"
    else
      echo "$name: jdb did not read the variable:"; cat "$work/$name.jdb"; status=1
    fi
  fi
  exec 3>&-
  local end=0
  wait "$pid" || end=$?
  if ((end != 0)); then echo "$name: the program ended with status $end"; cat "$work/$name.err"; status=1; fi
  if grep -E 'WARNING in native method|FATAL ERROR in native method|WARNING: JNI|handler modified' "$work/$name.err"; then
    status=1
  fi
}
attach local --world none --record "$work/run.mcap"
attach replay --replay "$work/run.mcap" --replay-speed max
attach tethered --board "exec:$work/serve.sh"
exit $status
