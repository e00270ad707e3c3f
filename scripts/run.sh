#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds Corvane (Release) with everything an install takes, so that
# cmake --install build works after it, and starts it. The window needs a
# display; without one corvane says so and the script exits 1.
# Usage: scripts/run.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/deps.sh"
cvn_ensure_packages
build="$top/build"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target cvn_installable -j"$(nproc)"
exec "$build/src/app/corvane" "$@"
