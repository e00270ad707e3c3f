#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds everything and runs every test: once in Release (build/), once more
# with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/), then
# each fuzz harness for 60 s (CVN_FUZZ_SECONDS) over its corpus (build-fuzz/,
# when clang is installed; see scripts/fuzz.sh).
# Benchmarks are built in build/ but only run by hand (see bench/README.md).
# Usage: scripts/test.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/deps.sh"
cvn_ensure_packages
jobs=${CVN_JOBS:-$(nproc)} # CVN_JOBS caps parallel compiles and tests
export QT_QPA_PLATFORM=offscreen

configure() { # folder, extra cmake arguments...
  local dir=$1; shift
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$top" -B "$dir" "$@" >/dev/null
  fi
}

configure "$top/build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$top/build" -j"$jobs"
(cd "$top/build" && ctest --output-on-failure -j"$jobs")

configure "$top/build-asan" -DCMAKE_BUILD_TYPE=Debug -DCVN_SANITIZE=ON -DCVN_BUILD_BENCH=OFF
cmake --build "$top/build-asan" -j"$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS=suppressions=$top/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$top/build-asan" && ctest --output-on-failure -j"$jobs" -LE no_sanitize)

# Every fuzz harness for a minute over its corpus (build-fuzz/, needs clang).
"$top/scripts/fuzz.sh" "${CVN_FUZZ_SECONDS:-60}"
echo "All tests passed (Release, sanitizers and fuzzing)."
