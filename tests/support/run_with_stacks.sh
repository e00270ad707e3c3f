#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a test program with a time limit, so that a hang explains itself:
# when the program is still running after SECONDS, the stacks of every
# thread of it and of every process it started are printed (with gdb, when
# installed) before they are all killed; the exit status is then 124.
# Otherwise the program's own exit status is passed on. The limit is a
# safety net a working test never reaches; keep it below CTest's TIMEOUT.
# Usage: run_with_stacks.sh SECONDS PROGRAM [ARGUMENTS...]
set -u
limit=$1
shift

# A command put in the background by a shell without job control starts
# with SIGINT and SIGQUIT ignored; the tests that interrupt programs need
# them as a terminal leaves them.
env --default-signal=INT,QUIT "$@" &
child=$!
sleep "$limit" &
timer=$!
trap 'kill "$timer" 2>/dev/null' EXIT
# Stopped from outside: the program goes too.
trap 'kill -TERM "$child" 2>/dev/null; exit 143' TERM INT

wait -n "$child" "$timer"
if ! kill -0 "$child" 2>/dev/null; then
  wait "$child"
  exit $?
fi

# The process and its descendants, parents first.
descendants() {
  local p
  echo "$1"
  for p in $(pgrep -P "$1"); do descendants "$p"; done
}
processes=$(descendants "$child")
echo "run_with_stacks: $* still running after ${limit} s; the stacks of its threads:" >&2
for p in $processes; do
  echo "--- process $p: $(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null)" >&2
  if command -v gdb >/dev/null; then
    gdb -p "$p" -batch -nx -ex 'set pagination off' -ex 'thread apply all bt' </dev/null 2>&1 |
      grep -v '^\[New LWP\|^\[Thread debugging\|^Using host libthread_db' >&2
  else
    for task in /proc/"$p"/task/*; do
      echo "thread ${task##*/} ($(cat "$task/comm" 2>/dev/null)): $(cat "$task/wchan" 2>/dev/null)" >&2
      cat "$task/stack" 2>/dev/null >&2
    done
  fi
done
for p in $processes; do kill -KILL "$p" 2>/dev/null; done
wait "$child" 2>/dev/null
exit 124
