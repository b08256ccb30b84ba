#!/usr/bin/env bash
# The whole check, measured side by side in one run on tables that the index
# benchmark writes (every price description found): wall-clock medians of
# alternated runs and their ratios, and the peak of the program's anonymous
# memory (RssAnon; mapped file pages do not count).
#
#   program      pricecheck //GT:nul
#   build        the same run with an empty price table
#   walk         program less build
#   half missed  the same run with every second description missing
#   script       reference_check.py (the standard library and a hash set)
#   SQLite       the lookup of every description in one query, with the
#                database memory-mapped (PRAGMA mmap_size), its best here
#
#   tools/bench/whole_job.sh [BUILD_DIR] [SIZES...]   (default: build 100000 1000000)
#   REPS=5 by default. BEFORE=/path/to/an/older/pricecheck times that program
#   too, on the same tables, for a comparison before and after a change.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
shift || true
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(100000 1000000)
reps=${REPS:-5}
bench=$build/tools/bench/index_bench
program=$build/src/pricecheck
export PYTHONPATH=$here
# The interpreter itself: `python3` on the PATH may be a wrapper script (a
# version manager's shim) that would add a process start to every timed run.
python=$(python3 -c 'import sys; print(sys.executable)')

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
ratio() { awk -v x="$1" -v y="$2" 'BEGIN {printf "%.2f", x / y}'; }
ms() { awk -v x="$1" 'BEGIN {printf "%.0f ms", x * 1000}'; }

# Runs a command in a directory, prints its wall time in seconds; the peak
# RssAnon in KiB goes to $peak_file.
timed() {
  local dir=$1
  shift
  local start=$EPOCHREALTIME peak=0 rss
  (cd "$dir" && exec "$@") >/dev/null 2>&1 &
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
  mkdir -p "$dir/all"
  "$bench" --write-only --sizes="$n" --dir="$dir/all"
  (cd "$dir/all" && "$python" "$here/tables.py" empty "$dir/empty" &&
    "$python" "$here/tables.py" half "$dir/half" && "$python" "$here/tables.py" sqlite "$dir/lookup.sqlite")
  query="PRAGMA mmap_size=68719476736; SELECT count(*) FROM pr WHERE EXISTS
         (SELECT 1 FROM it WHERE it.c030 = pr.d AND it.del = 0);"
  whole=() empty=() half=() script=() lite=() peaks=() before=() before_empty=() before_half=() before_peaks=()
  for _ in $(seq "$reps"); do
    if [ -n "${BEFORE:-}" ]; then
      before+=("$(timed "$dir/all" "$BEFORE" //GT:nul)")
      before_peaks+=("$(cat "$peak_file")")
      before_empty+=("$(timed "$dir/empty" "$BEFORE" //GT:nul)")
      before_half+=("$(timed "$dir/half" "$BEFORE" //GT:nul)")
    fi
    whole+=("$(timed "$dir/all" "$program" //GT:nul)")
    peaks+=("$(cat "$peak_file")")
    empty+=("$(timed "$dir/empty" "$program" //GT:nul)")
    half+=("$(timed "$dir/half" "$program" //GT:nul)")
    script+=("$(timed "$dir/all" "$python" "$here/reference_check.py")")
    lite+=("$(timed "$dir" sqlite3 "$dir/lookup.sqlite" "$query")")
  done
  w=$(printf '%s\n' "${whole[@]}" | median)
  b=$(printf '%s\n' "${empty[@]}" | median)
  h=$(printf '%s\n' "${half[@]}" | median)
  p=$(printf '%s\n' "${script[@]}" | median)
  s=$(printf '%s\n' "${lite[@]}" | median)
  walk=$(awk -v x="$w" -v y="$b" 'BEGIN {print x - y}')
  half_walk=$(awk -v x="$h" -v y="$b" 'BEGIN {print x - y}')
  peak=$(printf '%s\n' "${peaks[@]}" | sort -n | tail -1)
  echo "N = $n (medians of $reps):"
  echo "  program $(ms "$w"), script $(ms "$p"): ratio $(ratio "$w" "$p")"
  echo "  build $(ms "$b"), walk $(ms "$walk"): walk / build $(ratio "$walk" "$b")"
  echo "  SQLite lookups $(ms "$s"): walk / SQLite $(ratio "$walk" "$s")"
  echo "  half missed: walk $(ms "$half_walk"), per record $(ratio "$half_walk" "$walk") of all found"
  echo "  peak RssAnon $peak KiB"
  if [ -n "${BEFORE:-}" ]; then
    o=$(printf '%s\n' "${before[@]}" | median)
    ob=$(printf '%s\n' "${before_empty[@]}" | median)
    oh=$(printf '%s\n' "${before_half[@]}" | median)
    owalk=$(awk -v x="$o" -v y="$ob" 'BEGIN {print x - y}')
    ohalf=$(awk -v x="$oh" -v y="$ob" 'BEGIN {print x - y}')
    opeak=$(printf '%s\n' "${before_peaks[@]}" | sort -n | tail -1)
    echo "  before: program $(ms "$o"), ratio to script $(ratio "$o" "$p")"
    echo "          build $(ms "$ob"), walk $(ms "$owalk"): walk / build $(ratio "$owalk" "$ob")," \
         "walk / SQLite $(ratio "$owalk" "$s")"
    echo "          half missed: per record $(ratio "$ohalf" "$owalk") of all found;" \
         "peak RssAnon $opeak KiB"
    echo "  walk now / before $(ratio "$walk" "$owalk"), program now / before $(ratio "$w" "$o")"
  fi
  rm -rf "$dir"
done
