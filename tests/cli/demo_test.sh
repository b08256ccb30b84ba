#!/usr/bin/env bash
# The demo as a user without a terminal runs it: it says what the run will
# show and which keys to press, does not wait for Enter, runs the check on a
# scratch copy of the samples and says where the files were left.
# Usage: demo_test.sh <source dir> <build dir>
set -euo pipefail
source_dir="$1"
build_dir="$2"
# A tree that looks like the source with the build directory under test as
# its build/, so that the demo builds and runs the program of this build.
tree="$(mktemp -d)"
scratch=""
trap 'rm -rf "$tree" ${scratch:+"$scratch"}' EXIT
for entry in "$source_dir"/*; do
  [ "$(basename "$entry")" = build ] || ln -s "$entry" "$tree/"
done
ln -s "$build_dir" "$tree/build"

fail() {
  echo "FAIL: $*"
  echo "--- demo output:"
  cat "$tree/out.txt"
  exit 1
}

set +e
"$tree/scripts/demo.sh" //GT:nul </dev/null >"$tree/out.txt" 2>&1
rc=$?
set -e
[ "$rc" -eq 0 ] || fail "demo exit code $rc"
out="$(cat "$tree/out.txt")"
for said in 'Espere, Indexando m206...' 'nao achou "<description>"' \
  'Keys: any key goes on after a miss; Alt+C cancels the run.' 'exit code 0; files left in '; do
  [[ "$out" == *"$said"* ]] || fail "no \"$said\""
done
[[ "$out" != *"Press Enter"* ]] || fail "asked for Enter without a terminal"
[[ "$out" != *"Running in"* ]] || fail "the old line"
scratch="$(sed -n 's/^exit code 0; files left in \(.*\):$/\1/p' "$tree/out.txt")"
[ -n "$scratch" ] && [ -d "$scratch" ] || fail "no scratch directory named"
[ "$(cd "$scratch" && ls)" = "$(printf 'm206.dbf\nm206.ntx\nqvt_precos.dbf')" ] ||
  fail "files in $scratch: $(ls "$scratch")"
cmp -s "$scratch/m206.dbf" "$source_dir/samples/m206.dbf" || fail "m206.dbf changed"
echo "ok"
