#!/bin/sh
# tests/host_wrapper_test.sh ECHOBACK WRAPPER EXAMPLE-MAILBOX
#
# End-to-end test of the host wrapper with the real echoback: the import
# into an incoming-mail file that already holds mail, the host's lock, runs
# at the same time, echoback's failures, a failed append, and the wrapper's
# own errors, each with the exit status the host gets.
set -eu

echoback=$1
wrapper=$2
mailbox=$3
passed=0
failed=0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# No callbook of the machine answers.
unset SAMAPI
ECHOBACK_MUX_DIR=$work/no-callbook
export ECHOBACK_MUX_DIR
message=$mailbox/MSG01.IN

fail() {
  failed=$((failed + 1))
  echo "FAILED: $case_name: $*"
}
pass() { passed=$((passed + 1)); }

# A fresh host: a working directory with the example's configuration, an
# incoming-mail file holding one earlier message, the settings, and what
# echoback itself writes for the example message (its reply, byte for byte).
new_host() {
  case_name=$1
  host=$work/$1
  mkdir -p "$host/work" "$host/direct"
  cp "$mailbox/ECHOBACK.CFG" "$host/work/"
  cp "$mailbox/ECHOBACK.CFG" "$host/direct/"
  printf 'SP SYSOP < Q9BOARD\r\nearlier mail\r\n/EX\r\n' >"$host/incoming"
  cp "$host/incoming" "$host/incoming.before"
  cat >"$host/settings" <<EOF
WORKDIR=$host/work
INCOMING=$host/incoming
LOCKFILE=$host/lock
LOCK_WAIT=5
ECHOBACK=$echoback
EOF
  cp "$message" "$host/direct/MSG01.IN"
  (cd "$host/direct" && "$echoback" / MSG01 >/dev/null)
}

run_wrapper() { # MESSAGE-FILE: sets status
  status=0
  "$wrapper" -c "$host/settings" "$1" 2>"$host/stderr" || status=$?
}

expect_status() {
  if [ "$status" -eq "$1" ]; then pass; else
    fail "exit status $status, expected $1: $(cat "$host/stderr")"
  fi
}

expect_incoming_unchanged() {
  if cmp -s "$host/incoming.before" "$host/incoming"; then pass; else
    fail "the incoming-mail file changed"
  fi
}

expect_no_scratch_left() {
  left=$(find "$host/work" -name 'run.*')
  if [ -z "$left" ]; then pass; else fail "scratch folders left: $left"; fi
}

# The incoming-mail file is the earlier mail, then PREFIX, then the reply
# as echoback writes it, then the run report for the board.
expect_imported_after() { # PREFIX
  expected_start=$host/expected-start
  { cat "$host/incoming.before"; printf '%s' "$1"
    cat "$host/direct/MSG01.OUT"; } >"$expected_start"
  length=$(wc -c <"$expected_start")
  if head -c "$length" "$host/incoming" | cmp -s - "$expected_start"; then
    pass
  else
    fail "the incoming-mail file does not hold the earlier mail, then the reply"
  fi
  report=$(tail -c +"$((length + 1))" "$host/incoming" | tr -d '\r')
  case $report in
    "SP Q9BOARD < Q9BOARD
Echoback report >"*"
From   Q1SEND @ Q1HUB >  ECHO @ Q9BOARD
       4711_Q1HUB
From   q2other @ Q2HUB >  ECHO @ Q9BOARD
       88_Q2HUB") pass ;;
    *) fail "the run report does not follow the reply: $report" ;;
  esac
}

# --- The worked example: the reply and the report land behind earlier mail.
# The settings are named as a file of the current directory.
new_host import
cp "$message" "$host/message"
status=0
(cd "$host" && "$wrapper" -c settings message 2>stderr) || status=$?
expect_status 0
expect_imported_after ""
if cmp -s "$message" "$host/message"; then pass; else
  fail "the message file was changed"
fi
expect_no_scratch_left

# The host takes its lock in the background and holds it until the test
# touches $host/release; returns once the lock is held.
hold_lock() {
  # shellcheck disable=SC2016 # $1 is the inner shell's
  flock "$host/lock" sh -c 'touch "$1/held"
    while [ ! -e "$1/release" ]; do sleep 0.05; done' sh "$host" &
  holder=$!
  for _ in $(seq 200); do
    if [ -e "$host/held" ]; then return; fi
    sleep 0.05
  done
  fail "the host's lock was not taken within 10 s"
}

# --- The host holds its lock and writes: the wrapper waits and appends
# after the host's mail.
new_host lock_waited_for
hold_lock
"$wrapper" -c "$host/settings" "$message" 2>"$host/stderr" &
wrapper_pid=$!
sleep 1
printf HOST >>"$host/incoming"
touch "$host/release"
wait "$holder"
status=0
wait "$wrapper_pid" || status=$?
expect_status 0
expect_imported_after HOST

# --- The lock is not had in time: try again later, nothing imported.
new_host lock_timeout
sed -i 's/^LOCK_WAIT=.*/LOCK_WAIT=1/' "$host/settings"
hold_lock
run_wrapper "$message"
touch "$host/release"
wait "$holder"
expect_status 75
expect_incoming_unchanged
expect_no_scratch_left

# --- Four runs at once: every reply and report arrives whole.
new_host concurrent
pids=
for _ in 1 2 3 4; do
  "$wrapper" -c "$host/settings" "$message" 2>/dev/null &
  pids="$pids $!"
done
statuses=
for pid in $pids; do
  status=0
  wait "$pid" || status=$?
  statuses=$statuses$status
done
if [ "$statuses" = 0000 ]; then pass; else fail "exit statuses $statuses"; fi
single_import=$(cat "$host/direct/MSG01.OUT" "$host/direct/ECHOBACK.LOG" | wc -c)
expected_size=$(($(wc -c <"$host/incoming.before") + 4 * single_import))
if [ "$(wc -c <"$host/incoming")" -eq "$expected_size" ] &&
  [ "$(grep -c '^/EX' "$host/incoming")" -eq 9 ] &&
  [ "$(grep -c '^Echoback report >' "$host/incoming")" -eq 4 ]; then
  pass
else
  fail "four imports do not add four replies and four reports"
fi
expect_no_scratch_left

# --- echoback cannot read its configuration: status 1 becomes 75.
new_host missing_configuration
rm "$host/work/ECHOBACK.CFG"
run_wrapper "$message"
expect_status 75
expect_incoming_unchanged
expect_no_scratch_left

# --- echoback's error trap: its ERROR.LOG record reaches the working
# directory, nothing is imported.
new_host error_trap
printf 'earlier record\r\n' >"$host/work/ERROR.LOG"
{
  printf 'From    : Q1SEND @ Q1HUB\r\n'
  head -c 40000 /dev/zero | tr '\0' X
  printf '\r\nSubject : too long\r\n\r\n'
} >"$host/message"
run_wrapper "$host/message"
expect_status 75
expect_incoming_unchanged
if tr -d '\r' <"$host/work/ERROR.LOG" | head -2 |
  tr '\n' '|' | grep -q '^earlier record|\*\*\* Echoback \*\*\* Execution error # 5|$'; then
  pass
else
  fail "ERROR.LOG lacks echoback's record behind the earlier one"
fi

# --- No message in the file: no reply, only the report that echoback keeps
# (its header alone reaches 60 bytes with this board's callsign).
new_host no_message
printf 'only text\r\n' >"$host/message"
run_wrapper "$host/message"
expect_status 0
if [ "$(grep -c '^/EX' "$host/incoming")" -eq 1 ] &&
  tail -n 3 "$host/incoming" | head -n 1 | grep -q '^SP Q9BOARD < Q9BOARD'; then
  pass
else
  fail "the incoming-mail file gained more than the run report"
fi

# --- The append breaks off (a file-size limit, in 512-byte blocks): the
# incoming-mail file is cut back to what it held.
new_host append_fails
head -c 700 /dev/zero | tr '\0' M >>"$host/incoming"
cp "$host/incoming" "$host/incoming.before"
status=0
sh -c 'ulimit -f 2; exec "$@"' sh "$wrapper" -c "$host/settings" "$message" \
  2>"$host/stderr" || status=$?
expect_status 74
expect_incoming_unchanged

# --- The wrapper's own errors, as a table: case, a settings line added
# (it overrides the one before), arguments, expected status.
while IFS=: read -r name setting arguments expected; do
  new_host "$name"
  echo "$setting" >>"$host/settings"
  # shellcheck disable=SC2086 # the arguments are split on purpose
  set -- $arguments
  status=0
  "$wrapper" -c "$host/settings" "$@" 2>"$host/stderr" || status=$?
  expect_status "$expected"
  expect_incoming_unchanged
done <<EOF
no_argument:::64
two_arguments::$message $message:64
unknown_option::-x $message:64
unreadable_message::$work/absent:66
no_incoming:INCOMING=:$message:78
no_workdir:WORKDIR=:$message:78
workdir_not_a_folder:WORKDIR=$message:$message:78
lock_file_unopenable:LOCKFILE=$work/absent/lock:$message:78
EOF

echo "host wrapper: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
