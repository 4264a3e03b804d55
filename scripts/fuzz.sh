#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang into build/fuzz and runs each for SECONDS
# (30 unless given) on its corpus, under AddressSanitizer and UndefinedBehaviorSanitizer.
# New inputs go to a scratch folder, so the corpus in the tree stays as committed; an input
# that fails is kept in build/fuzz/findings for a new corpus file.
# usage: fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
export CCACHE_BASEDIR="$PWD"
CC=clang-14 CXX=clang++-14 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCALMPORT_FUZZ=ON \
  -DCALMPORT_BUILD_TESTS=OFF -DCALMPORT_TRIXIE_TESTS=OFF -DCALMPORT_WERROR=ON >/dev/null
targets=$(sed -n 's/^calmport_fuzz_target(\(fuzz_[a-z_]*\).*/\1/p' tests/fuzz/CMakeLists.txt)
cmake --build build/fuzz -j "${CALMPORT_JOBS:-$(nproc)}" --target $targets
mkdir -p build/fuzz/findings
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
for target in $targets; do
  name=${target#fuzz_}
  mkdir -p "$scratch/$name"
  # The settings store flushes every write; a memory file system keeps that quick.
  if TMPDIR=/dev/shm ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "build/fuzz/tests/fuzz/$target" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="build/fuzz/findings/$name-" "$scratch/$name" "tests/fuzz/corpus/$name" >"$scratch/$name.log" 2>&1; then
    echo "$target: $(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/$name.log") runs, nothing found"
  else
    failed=1
    tail -n 60 "$scratch/$name.log"
    echo "$target: FAILED (the input is in build/fuzz/findings)"
  fi
done
exit $failed
