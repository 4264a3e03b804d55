#!/usr/bin/env bash
# Builds the whole tree inside the Debian 13 build root (Qt 6.8, GCC 14; scripts/trixie-root.sh)
# into build/trixie, warnings as errors, and runs the unit tests there. Needs root.
# CALMPORT_ROOT_CACHE also holds that root's compiler cache.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
step=$SECONDS
root=$(scripts/trixie-root.sh build)
echo "== the Debian 13 build root: $((SECONDS - step)) s"
cache=$(realpath -m "${CALMPORT_ROOT_CACHE:-build/roots}")
mkdir -p "$cache/ccache" build/trixie
in_root() {
  scripts/in-root.sh "$root" --bind "$source_dir" --bind "$cache/ccache" -- \
    env -u LD_LIBRARY_PATH -u LD_PRELOAD CCACHE_DIR="$cache/ccache" CCACHE_BASEDIR="$source_dir" "$@"
}
jobs=$(nproc)

step=$SECONDS
in_root cmake -S "$source_dir" -B "$source_dir/build/trixie" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCALMPORT_WERROR=ON -DCALMPORT_TRIXIE_TESTS=OFF >/dev/null
in_root cmake --build "$source_dir/build/trixie" -j "$jobs"
echo "== the build on Debian 13: $((SECONDS - step)) s"
step=$SECONDS
in_root ctest --test-dir "$source_dir/build/trixie" -L unit --output-on-failure -j "$jobs"
echo "== the unit tests on Debian 13: $((SECONDS - step)) s"
