#!/usr/bin/env bash
# `cmake --install` puts the program in the prefix's bin/, and the installed
# program runs the check.
# Usage: install_test.sh <build dir> <samples dir>
set -euo pipefail
build_dir="$1"
samples="$2"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
[ -x "$prefix/bin/pricecheck" ] || { echo "FAIL: no $prefix/bin/pricecheck"; exit 1; }
mkdir "$prefix/tables"
cp "$samples/"*.dbf "$prefix/tables/"
cd "$prefix/tables"
"$prefix/bin/pricecheck" //GT:nul </dev/null
[ -f m206.ntx ] || { echo "FAIL: the installed program wrote no m206.ntx"; exit 1; }
echo "ok"
