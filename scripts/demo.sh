#!/usr/bin/env bash
# Builds the program (only the program: no tests, no benchmark) and runs the
# check on the bundled sample tables, in a scratch copy (the run writes
# m206.ntx, and error.log after a failure).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
"$root/scripts/setup.sh"
# A build directory that is already configured keeps its own configuration.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target pricecheck -j"$(nproc)"

cat <<'EOF'

The check is about to run on the sample tables, in a scratch copy of them.
What you will see: the screen clears and "Espere, Indexando m206..." shows
while the index is built. Three price descriptions are not in the item
master: for each a tone sounds, nao achou "<description>" shows on row 12,
and the run waits for a key. At the end the totals (6 found, 3 not found)
show on row 18 and you are back here.
Keys: any key goes on after a miss; Alt+C cancels the run.
EOF
if [ -t 0 ]; then
  read -r -p "Press Enter to start. "
fi

scratch="$(mktemp -d)"
cp "$root/samples/"*.dbf "$scratch/"
cd "$scratch"
set +e
"$build/src/pricecheck" "$@"
rc=$?
set -e
printf '\nexit code %d; files left in %s:\n' "$rc" "$scratch"
ls -l "$scratch"
