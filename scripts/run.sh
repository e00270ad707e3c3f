#!/usr/bin/env bash
# Builds Corvane (Release) and starts it. Usage: scripts/run.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/deps.sh"
cvn_ensure_packages
build="$top/build"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target corvane -j"$(nproc)"
exec "$build/src/app/corvane" "$@"
