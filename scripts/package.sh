#!/usr/bin/env bash
# Builds the two release artefacts and prints their SHA-256:
#   calmport_<version>_<arch>.deb   for apt (installs under /usr, updated by the package manager)
#   Calmport-<version>.tar.gz       the portable bundle, the same archive the self-updater installs
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
out=build/package
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCALMPORT_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr "$@" >/dev/null
cmake --build "$out" -j "$(nproc)"
(cd "$out" && cpack -G DEB >/dev/null)

version=$(sed -n 's/.*"CFBundleShortVersionString": "\(.*\)".*/\1/p' "$out/Info.json")
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/Calmport/bin"
install -m 0755 "$out/src/app/calmport" "$stage/Calmport/bin/calmport"
install -m 0644 "$out/Info.json" "$stage/Calmport/Info.json"
tar -C "$stage" --owner=0 --group=0 --numeric-owner -czf "$out/Calmport-$version.tar.gz" Calmport

cd "$out"
sha256sum calmport_*.deb "Calmport-$version.tar.gz"
