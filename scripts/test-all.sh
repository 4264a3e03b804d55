#!/usr/bin/env bash
# Sets everything up and runs every test: the whole suite in a normal build (on this system's
# sound servers and on Debian 13's, in the root of scripts/trixie-root.sh), the unit tests and
# those labelled "sanitize" again with AddressSanitizer and UndefinedBehaviorSanitizer, then the whole tree built and its
# unit tests run on Debian 13 (scripts/test-trixie.sh), and the fuzz targets for 30 s each
# (scripts/fuzz.sh). Warnings are errors. Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
step=$SECONDS
scripts/install-deps.sh
echo "== packages: $((SECONDS - step)) s"
jobs=$(nproc)
# Lets ccache reuse objects between clones in different folders.
export CCACHE_BASEDIR="$PWD"

step=$SECONDS
scripts/trixie-root.sh runtime >/dev/null
echo "== the Debian 13 runtime root: $((SECONDS - step)) s"

step=$SECONDS
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCALMPORT_WERROR=ON -DCALMPORT_TRIXIE_TESTS=ON >/dev/null
cmake --build build/release -j "$jobs"
echo "== the build: $((SECONDS - step)) s"
step=$SECONDS
# A test that fails is run once more, and its first failure stays in the log: a few tests on
# the real servers still fail now and then on a busy machine.
ctest --test-dir build/release --output-on-failure -j "$jobs" --repeat until-pass:2
echo "== the whole suite: $((SECONDS - step)) s"

# The sanitizer pass builds only what its tests need: the unit tests, and those labelled
# "sanitize". A test's program is the last word of its command; a program not built yet has no
# command listed, and is named as its test.
step=$SECONDS
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCALMPORT_SANITIZE=ON -DCALMPORT_WERROR=ON >/dev/null
sanitized='^(unit|sanitize)$'
sanitized_targets=$(ctest --test-dir build/sanitize -L "$sanitized" --show-only=json-v1 |
  python3 -c 'import json, os, sys; print(" ".join(sorted({os.path.basename(t["command"][-1]) if "command" in t else t["name"] for t in json.load(sys.stdin)["tests"]})))')
cmake --build build/sanitize -j "$jobs" --target $sanitized_targets
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/sanitize -L "$sanitized" --output-on-failure -j "$jobs"
echo "== the sanitizer pass: $((SECONDS - step)) s"

step=$SECONDS
CALMPORT_JOBS=$jobs scripts/fuzz.sh 30
echo "== the fuzz targets: $((SECONDS - step)) s"

scripts/test-trixie.sh
