#!/usr/bin/env bash
# Writes a release of the portable bundle into SITE, laid out as the web host serves it:
#   SITE/Calmport-<version>.tar.gz  one Calmport/ folder: bin/calmport (a launcher), the program
#                                   in lib/ with the Qt libraries and plugins it loads
#                                   (cmake/Bundle.cmake) and Info.json
#   SITE/version.json               the update feed pointing at that archive under BASE_URL
# usage: bundle-archive.sh BUILD_DIR SITE BASE_URL   (BUILD_DIR holds a complete build)
set -euo pipefail
[[ $# -eq 3 ]] || { echo "usage: $0 BUILD_DIR SITE BASE_URL" >&2; exit 2; }
build=$1 site=$2 base=${3%/}

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR= cmake --install "$build" --component bundle --prefix "$stage/Calmport" >/dev/null

info="$stage/Calmport/Info.json"
version=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["CFBundleShortVersionString"])' "$info")
[[ $version =~ ^[0-9A-Za-z.+~-]+$ ]] || { echo "unusable version in $info: $version" >&2; exit 1; }
archive="Calmport-$version.tar.gz"

mkdir -p "$site"
tar -C "$stage" --sort=name --owner=0 --group=0 --numeric-owner -cf - Calmport | gzip -n -9 >"$site/$archive"

python3 - "$site/version.json" "$version" "$base/$archive" "$(sha256sum "$site/$archive" | cut -d' ' -f1)" <<'PY'
import json, sys
out, version, url, digest = sys.argv[1:]
with open(out, 'w') as feed:
    json.dump({'version': version, 'url': url, 'sha256': digest}, feed, indent=2)
    feed.write('\n')
PY
echo "$site/$archive"
