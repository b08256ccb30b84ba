#!/usr/bin/env bash
# Builds the program and runs the check on the bundled sample tables, in a
# scratch copy (the run writes m206.ntx, and error.log after a failure).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh"
scratch="$(mktemp -d)"
cp "$root/samples/"*.dbf "$scratch/"
cd "$scratch"
echo "Running in $scratch"
set +e
"$root/build/src/pricecheck" "$@"
rc=$?
set -e
printf '\nexit code %d; files left in %s:\n' "$rc" "$scratch"
ls -l "$scratch"
