#!/usr/bin/env bash
# Builds every test with the address and undefined-behaviour sanitizers into
# build-asan/ and runs them there (the program under test, in tmux too, is the
# sanitized one). Any report ends the process that met it with a failure, so
# the test fails.
# Usage: scripts/sanitize.sh [ctest arguments]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
build="$root/build-asan"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRICECHECK_SANITIZE=ON >/dev/null
cmake --build "$build" -j"$(nproc)"

# handle_sigbus=0: a bus error keeps the disposition the program gives it; the
# guarded copy of mapped table files relies on it, and its test checks that a
# fault outside a copy still kills the process with SIGBUS.
asan="halt_on_error=1:handle_sigbus=0:detect_leaks=1"
# LeakSanitizer stops the process with ptrace at exit; where ptrace is refused
# (some containers) it cannot run at all, and the run goes on without it.
probe="$(ASAN_OPTIONS=detect_leaks=1 "$build/platform/run/run_tests" --gtest_list_tests 2>&1 || true)"
if grep -q "LeakSanitizer has encountered a fatal error\|does not work under ptrace" <<<"$probe"; then
  echo "sanitize.sh: LeakSanitizer cannot run here (ptrace refused); leaks are not checked" >&2
  asan="halt_on_error=1:handle_sigbus=0:detect_leaks=0"
fi
export ASAN_OPTIONS="$asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
cd "$build"
ctest --output-on-failure -j"$(nproc)" "$@"
