#!/usr/bin/env bash
# Installs every Debian/Ubuntu package that building, running and testing Calmport needs.
set -euo pipefail
cd "$(dirname "$0")/.."
sudo=""
[ "$(id -u)" = 0 ] || sudo="sudo"
packages=$(grep -hv '^#' .ci/packages.txt .ci/packages-shells.txt | xargs)
shells=$(grep -v '^#' .ci/packages-shells.txt | xargs)
# Skip apt entirely when everything is there already (another process may hold the lock).
if dpkg-query -W -f='${Status}\n' $packages 2>/dev/null | grep -qv 'install ok installed' \
   || [ "$(dpkg-query -W -f='${Status}\n' $packages 2>/dev/null | wc -l)" -lt "$(echo $packages | wc -w)" ]; then
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
  $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq $(grep -v '^#' .ci/packages.txt | xargs)
  # A desktop's recommends would pull in most of that desktop; the tests need its shell only.
  $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends $shells
fi
