#!/usr/bin/env bash
# The whole check against a Python script with a hash set, on tables that the
# index benchmark writes: wall-clock medians, their ratio, and the peak of the
# program's anonymous memory (RssAnon; mapped file pages do not count).
#
#   tools/bench/whole_job.sh [BUILD_DIR] [SIZES...]     (default: build 100000 1000000)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
shift || true
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(100000 1000000)
reps=${REPS:-3}
bench=$build/tools/bench/index_bench
program=$build/src/pricecheck

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# Runs a command, prints its wall time in seconds; the peak RssAnon in KiB goes to $peak_file.
timed() {
  local start=$EPOCHREALTIME peak=0 rss
  "$@" >/dev/null 2>&1 &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    rss=$(awk '/^RssAnon:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
    [ -n "$rss" ] && [ "$rss" -gt "$peak" ] && peak=$rss
    sleep 0.005
  done
  wait "$pid" || true
  echo "$peak" >"$peak_file"
  echo "$EPOCHREALTIME $start" | awk '{printf "%.4f\n", $1 - $2}'
}

for n in "${sizes[@]}"; do
  dir=$(mktemp -d /tmp/whole_job_XXXXXX)
  peak_file=$dir/peak
  "$bench" --write-only --sizes="$n" --dir="$dir"
  cd "$dir"
  ours=() theirs=() peaks=()
  for _ in $(seq "$reps"); do
    ours+=("$(timed "$program" //GT:nul)")
    peaks+=("$(cat "$peak_file")")
    theirs+=("$(timed python3 "$here/reference_check.py")")
  done
  a=$(printf '%s\n' "${ours[@]}" | median)
  b=$(printf '%s\n' "${theirs[@]}" | median)
  p=$(printf '%s\n' "${peaks[@]}" | sort -n | tail -1)
  echo "N = $n: program $(awk -v x="$a" 'BEGIN {printf "%.0f", x * 1000}') ms, Python script" \
       "$(awk -v x="$b" 'BEGIN {printf "%.0f", x * 1000}') ms, ratio" \
       "$(awk -v x="$a" -v y="$b" 'BEGIN {printf "%.2f", x / y}'), peak RssAnon $p KiB"
  cd /
  rm -rf "$dir"
done
