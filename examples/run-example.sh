#!/usr/bin/env bash
# Builds echoback and runs it the way a mailbox host does, on a scratch copy
# of the example mailbox in examples/mailbox, then shows what it wrote.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

(cd "$top" && cmake --preset default >/dev/null &&
  cmake --build --preset default --target echoback >/dev/null)
binary="$top/build/default/echoback"

scratch=$(mktemp -d)
cp -r "$top/examples/mailbox/." "$scratch"
cd "$scratch"

echo "== $scratch before the run:"
ls -l
echo
echo "== echoback / MSG01 (console):"
status=0
"$binary" / MSG01 || status=$?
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
