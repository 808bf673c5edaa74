#!/bin/sh
# packaging/test-package.sh [BUILD-DIR]
#
# Builds the Debian package, installs it with dpkg, runs echoback and
# callbookd from their installed paths, renders the manual pages, checks
# the service units, then purges the package and checks that it left
# nothing behind. Runs as root on the machine itself,
# which it leaves as it found it: the package is purged and every process
# and file it started or made is gone, whichever way the script ends.
# BUILD-DIR (default: a temporary folder) is configured with the prefix
# /usr. Exits 1 when a check fails, 77 when it cannot run here.
set -eu

package=echoback
source_dir=$(cd "$(dirname "$0")/.." && pwd)
passed=0
failed=0

note() { echo "test-package: $*"; }

# check DESCRIPTION COMMAND...: runs COMMAND and counts the outcome.
check() {
  description=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    note "ok: $description"
  else
    failed=$((failed + 1))
    note "FAILED: $description"
  fi
}

if [ "$(id -u)" -ne 0 ]; then
  note "skipped: dpkg -i needs root"
  exit 77
fi
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q installed; then
  note "skipped: $package is installed on this machine already"
  exit 77
fi

work=$(mktemp -d)
build=${1:-$work/build}
installed_by_us=no
callbookd_pid=
cleanup() {
  if [ -n "$callbookd_pid" ]; then
    kill "$callbookd_pid" 2>/dev/null || true
    wait "$callbookd_pid" 2>/dev/null || true
  fi
  if [ "$installed_by_us" = yes ]; then
    dpkg --purge "$package" >/dev/null || note "could not purge $package"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

# --- Build ------------------------------------------------------------------
# Only the installed programs are built; the tests are CI's other steps.
cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target echoback callbookd manual_pages \
  >/dev/null
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build/${package}"_*.deb)
note "built $deb"

# --- Dependencies -----------------------------------------------------------
# A program that needs shared libraries must have them in Depends.
mkdir "$work/unpacked"
dpkg-deb -x "$deb" "$work/unpacked"
depends=$(dpkg-deb -f "$deb" Depends)
deps_cover_libraries() {
  for program in "$work/unpacked/usr/bin/echoback" \
    "$work/unpacked/usr/sbin/callbookd"; do
    if readelf -d "$program" | grep -q NEEDED &&
      ! echo "$depends" | grep -q libc6; then
      note "$program needs shared libraries, Depends is '$depends'"
      return 1
    fi
  done
}
check "Depends covers the programs' shared libraries ('$depends')" \
  deps_cover_libraries

# --- Install ----------------------------------------------------------------
# Which of the package's paths exist beforehand: after the purge exactly
# these may remain (shared folders such as /usr/bin).
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|; s|/$||' |
  grep -v '^$' >"$work/paths"
while read -r path; do
  if [ -e "$path" ]; then echo "$path"; fi
done <"$work/paths" >"$work/existing-before"

installed_by_us=yes
check "dpkg -i installs the package" dpkg -i "$deb"

# --- echoback on the example mailbox -----------------------------------------
# A socket folder of its own: no callbook of the machine answers.
unset SAMAPI
ECHOBACK_MUX_DIR=$work/mux
export ECHOBACK_MUX_DIR
examples=/usr/share/doc/$package/examples
run_mailbox() { # FOLDER: a scratch copy of the example mailbox, answered
  cp -r "$examples/mailbox" "$1"
  (cd "$1" && /usr/bin/echoback / MSG01 >"$1.console")
}
reply_without_names() {
  grep -q "^Hello  your message arrived at Q9BRD as follows" \
    "$work/plain/MSG01.OUT" &&
    [ ! -e "$work/plain/MSG01.IN" ] && [ -f "$work/plain/ECHOBACK.LOG" ]
}
check "installed echoback answers the example mailbox" run_mailbox "$work/plain"
check "the replies greet without names, the input is gone, the report stays" \
  reply_without_names

# --- callbookd on the example callbook ---------------------------------------
/usr/sbin/callbookd "$examples/callbook/callbook.csv" 2>"$work/callbookd.log" &
callbookd_pid=$!
socket_appears() {
  for _ in $(seq 50); do
    if [ -S "$ECHOBACK_MUX_DIR/mux-99.sock" ]; then return 0; fi
    sleep 0.1
  done
  return 1
}
replies_greet_by_name() { # FOLDER
  tr -d '\r' <"$1/MSG01.OUT" >"$1.txt" &&
    grep -q "^Hello John  your message arrived at Q9BRD" "$1.txt" &&
    grep -q "^Hello  your message arrived at Q9BRD" "$1.txt"
}
stops_on_sigterm() {
  kill -TERM "$callbookd_pid"
  status=0
  wait "$callbookd_pid" || status=$?
  callbookd_pid=
  [ "$status" -eq 0 ] && [ ! -e "$ECHOBACK_MUX_DIR/mux-99.sock" ]
}
check "installed callbookd serves the example callbook" socket_appears
check "echoback answers through it" run_mailbox "$work/named"
check "the known sender is greeted by name, the unknown one without" \
  replies_greet_by_name "$work/named"
check "callbookd ends on SIGTERM with status 0, removing its socket" \
  stops_on_sigterm

# As callbookd.socket starts it: the service manager holds the socket and
# starts callbookd, passing the socket, on the first lookup.
if command -v systemd-socket-activate >/dev/null; then
  systemd-socket-activate -l "$ECHOBACK_MUX_DIR/mux-99.sock" \
    /usr/sbin/callbookd "$examples/callbook/callbook.csv" \
    2>"$work/activated.log" &
  callbookd_pid=$!
  check "a socket is held for callbookd" socket_appears
  check "echoback answers through a callbookd started on its lookup" \
    run_mailbox "$work/activated"
  check "callbookd on the passed socket greets by name" \
    replies_greet_by_name "$work/activated"
  kill -TERM "$callbookd_pid"
  wait "$callbookd_pid" || :
  callbookd_pid=
else
  note "systemd-socket-activate is not here: socket activation is not tried"
fi

# --- Manual pages --------------------------------------------------------------
renders_cleanly() { # SECTION PAGE
  file=$(man -w "$1" "$2") &&
    [ "$file" = "/usr/share/man/man$1/$2.$1.gz" ] &&
    MANWIDTH=80 man --warnings "$1" "$2" >"$work/page" 2>"$work/page.err" &&
    [ ! -s "$work/page.err" ] && [ -s "$work/page" ] &&
    zcat "$file" | groff -man -ww -z 2>"$work/groff.err" &&
    [ ! -s "$work/groff.err" ]
}
check "man echoback renders without a warning" renders_cleanly 1 echoback
check "man 8 callbookd renders without a warning" renders_cleanly 8 callbookd

# --- Service units ---------------------------------------------------------------
if command -v systemd-analyze >/dev/null; then
  check "systemd-analyze verify passes on the units" systemd-analyze verify \
    /usr/lib/systemd/system/callbookd.service \
    /usr/lib/systemd/system/callbookd.socket
else
  note "systemd-analyze is not here: the units are not verified"
fi

# --- Remove and purge ------------------------------------------------------------
settings_kept_on_remove() {
  dpkg -r "$package" >/dev/null && [ -f /etc/default/callbookd ]
}
nothing_left() {
  while read -r path; do
    if [ -e "$path" ]; then echo "$path"; fi
  done <"$work/paths" >"$work/existing-after"
  if ! cmp -s "$work/existing-before" "$work/existing-after"; then
    note "left behind:"
    diff "$work/existing-before" "$work/existing-after" | sed -n 's/^> //p'
    return 1
  fi
  ! dpkg-query -W "$package" >/dev/null 2>&1
}
check "dpkg -r removes the package and keeps its settings" \
  settings_kept_on_remove
check "dpkg --purge removes the settings" dpkg --purge "$package"
installed_by_us=no
check "nothing of the package is left" nothing_left

echo "package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
