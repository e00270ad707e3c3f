#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks that the Debian package is reproducible: clones the last commit of
# this checkout twice, into folders of different names and depths, builds
# in each what scripts/run.sh builds (Release, the installable targets),
# installs that into a scratch prefix as the README's install line does,
# packs it with cpack, and compares the two packages byte for byte (the
# package is dated by the commit, see packaging/DebianPackage.cmake). On a
# difference it names the files that differ and fails. Exits 77 (skipped)
# outside a git checkout.
# Usage: scripts/check-reproducible.sh   (CVN_JOBS: parallel compiles, default 2)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${CVN_JOBS:-2}
if ! git -C "$top" rev-parse --verify -q HEAD >/dev/null 2>&1; then
  echo "check-reproducible: $top is not a git checkout; nothing to check." >&2
  exit 77
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/cvn-reproducible.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

log=$scratch/log
pack() { # folder: clone, build, install and pack there; prints the package's path
  local dir=$1
  if ! {
    git clone -q "$top" "$dir/source" &&
      cmake -S "$dir/source" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release -DCVN_BUILD_TESTS=OFF \
        -DCVN_BUILD_BENCH=OFF &&
      cmake --build "$dir/build" -j"$jobs" --target cvn_installable &&
      cmake --install "$dir/build" --prefix "$dir/prefix" &&
      (cd "$dir/build" && env -u SOURCE_DATE_EPOCH cpack -G DEB)
  } >"$log" 2>&1; then
    cat "$log" >&2
    echo "check-reproducible: building in $dir failed" >&2
    return 1
  fi
  ls "$dir"/build/*.deb
}

first=$(pack "$scratch/a")
second=$(pack "$scratch/the/other/checkout")
commit=$(git -C "$top" rev-parse --short HEAD)
if cmp -s "$first" "$second"; then
  echo "check-reproducible: the package of $commit is the same from both checkouts ($(sha256sum <"$first" | cut -c1-16))."
  exit 0
fi
echo "check-reproducible: the packages of $commit differ:" >&2
dpkg-deb -R "$first" "$scratch/a/unpacked"
dpkg-deb -R "$second" "$scratch/b-unpacked"
diff -rq "$scratch/a/unpacked" "$scratch/b-unpacked" >&2 || true
exit 1
