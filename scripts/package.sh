#!/usr/bin/env bash
# Builds the release artefacts and prints their SHA-256:
#   calmport_<version>_<arch>.deb   for apt on Debian 12 (installs under /usr, updated by the
#                                   package manager), in build/package
#   calmport_<version>+deb13_<arch>.deb  the same for Debian 13, built in its root with its Qt 6.8
#                                   and QCoro (scripts/trixie-package.sh), in build/package-trixie
#   site/Calmport-<version>.tar.gz  the portable bundle (runs on any desktop distribution), the same
#                                   archive the self-updater installs
#   site/version.json               the update feed that announces it
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
out=build/package
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCALMPORT_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr "$@" >/dev/null
cmake --build "$out" -j "$(nproc)"
(cd "$out" && cpack -G DEB >/dev/null)
export CALMPORT_ROOT_CACHE=${CALMPORT_ROOT_CACHE:-/var/cache/calmport/roots}
deb13=$(scripts/trixie-package.sh)

# The site folder is what a release uploads to the web host: archive, feed and screenshots.
site="$out/site"
rm -rf "$site"
host=$(sed -n 's/^CALMPORT_WEB_HOST:STRING=//p' "$out/CMakeCache.txt")
archive=$(scripts/bundle-archive.sh "$out" "$site" "https://$host")
shots=build/release/screenshots
if [[ -d $shots ]]; then
  mkdir -p "$site/screenshots"
  cp "$shots"/*.png "$site/screenshots/"
else
  echo "note: no screenshots in $shots; run scripts/test-all.sh to take them" >&2
fi

echo "upload the contents of $site to https://$host/"
sha256sum "$out"/calmport_*.deb "$deb13" "$archive"
