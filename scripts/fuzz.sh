#!/usr/bin/env bash
# A short, bounded run of the table reader's fuzz target (libFuzzer, clang).
# Usage: scripts/fuzz.sh [seconds]   (default 30)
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
cmake -S "$root" -B "$root/build-fuzz" -DCMAKE_CXX_COMPILER=clang++ -DPRICECHECK_FUZZ=ON >/dev/null
cmake --build "$root/build-fuzz" --target table_file_fuzz -j"$(nproc)"
corpus="$(mktemp -d)"
trap 'rm -rf "$corpus"' EXIT
"$root/build-fuzz/platform/tables/table_file_fuzz" -max_total_time="$seconds" -rss_limit_mb=1024 \
  "$corpus" "$root/platform/tables/fuzz_corpus"
