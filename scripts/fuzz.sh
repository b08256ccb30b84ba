#!/usr/bin/env bash
# A short, bounded run of every libFuzzer target (clang), one after the other,
# each from its seed corpus. New inputs go to a scratch directory, so the
# committed corpora stay as they are; a crashing input is kept in
# build-fuzz/artifacts/.
# Usage: scripts/fuzz.sh [seconds per target]   (default 30)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-30}"
"$root/scripts/setup.sh"
for p in clang libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="${missing:-} $p"
done
if [ -n "${missing:-}" ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
fi
build="$root/build-fuzz"
cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPRICECHECK_FUZZ=ON >/dev/null
cmake --build "$build" --target fuzz_targets -j"$(nproc)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$build/artifacts"
while read -r binary seeds; do
  name="$(basename "$binary")"
  echo "== $name: $seconds s"
  mkdir -p "$scratch/$name"
  "$binary" -max_total_time="$seconds" -rss_limit_mb=1024 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$name-" "$scratch/$name" "$seeds" </dev/null
done < "$build/fuzz_targets.txt"
