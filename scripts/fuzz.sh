#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the fuzz harnesses (fuzz/) as libFuzzer programs with clang in
# build-fuzz/ and runs each over its corpus for SECONDS (default 60), at most
# CVN_JOBS harnesses at a time. New inputs that libFuzzer finds go to
# build-fuzz/corpus/<harness> (the seeds in fuzz/corpus stay as they are); an
# input that breaks a harness is left in build-fuzz/findings/<harness>/ and
# makes the script fail. Without clang++ it says so and succeeds.
# Usage: scripts/fuzz.sh [SECONDS] [HARNESS...]
#        (harnesses: block_file info slot_folder slot_name slot_check wav_file
#        trace frame spectrogram output_file)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
harnesses=("$@")
[ ${#harnesses[@]} -gt 0 ] || harnesses=(block_file info slot_folder slot_name slot_check wav_file trace frame
  spectrogram output_file)
jobs=${CVN_JOBS:-$(nproc)}
out=$top/build-fuzz

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ is not installed; the fuzz harnesses are not run (their kept inputs run as tests)."
  exit 0
fi

CC=clang CXX=clang++ cmake -S "$top" -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCVN_FUZZ=ON \
  -DCVN_BUILD_TESTS=OFF -DCVN_BUILD_BENCH=OFF >/dev/null
cmake --build "$out" -j"$jobs" --target "${harnesses[@]/#/fuzz_}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run() { # harness
  local name=$1
  mkdir -p "$out/corpus/$name" "$out/findings/$name" "$out/logs"
  local inputs=("$out/corpus/$name" "$top/fuzz/corpus/$name")
  [ -d "$top/fuzz/regressions/$name" ] && inputs+=("$top/fuzz/regressions/$name")
  "$out/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$out/findings/$name/" "${inputs[@]}" >"$out/logs/$name.log" 2>&1
}

failed=0
pids=()
names=()
for name in "${harnesses[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
  run "$name" &
  pids+=($!)
  names+=("$name")
done
for i in "${!pids[@]}"; do
  name=${names[$i]}
  log=$out/logs/$name.log
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || true)
    cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1 || true)
    echo "fuzz $name: ${seconds} s, ${runs:-?} inputs, $cov"
  else
    echo "fuzz $name: FAILED, see $log; the input is in $out/findings/$name/" >&2
    failed=1
  fi
done
exit $failed
