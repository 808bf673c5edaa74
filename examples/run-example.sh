#!/usr/bin/env bash
# Builds echoback and callbookd, then runs echoback the way a mailbox host
# does on a scratch copy of the example mailbox, with callbookd serving the
# example callbook on a socket of its own, and shows what the run wrote.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

(cd "$top" && cmake --preset default >/dev/null &&
  cmake --build --preset default --target echoback callbookd >/dev/null)
build="$top/build/default"

scratch=$(mktemp -d)
cp -r "$top/examples/mailbox/." "$scratch"
cd "$scratch"

# The callbook's socket lives in the scratch folder, apart from any callbook
# the machine runs.
export ECHOBACK_MUX_DIR="$scratch/.mux"
# callbookd refuses a socket folder that its group or others may write.
mkdir -m 0755 "$ECHOBACK_MUX_DIR"
"$build/callbook/callbookd" "$top/examples/callbook/callbook.csv" 2>/dev/null &
callbook=$!
trap 'kill "$callbook" 2>/dev/null; wait "$callbook" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  [ -S "$ECHOBACK_MUX_DIR/mux-99.sock" ] && break
  sleep 0.05
done

echo "== $scratch before the run:"
ls -l
echo
echo "== echoback / MSG01 (console):"
status=0
"$build/echoback" / MSG01 || status=$?
echo
echo "== exit status: $status"
echo
echo "== $scratch after the run:"
ls -l
for file in MSG01.OUT ECHOBACK.LOG ERROR.LOG; do
  if [ -f "$file" ]; then
    echo
    echo "== $file:"
    tr -d '\r' <"$file"
  fi
done
