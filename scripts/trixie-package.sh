#!/usr/bin/env bash
# Builds the Debian 13 package, calmport_<version>+deb13_amd64.deb, inside the Debian 13 build
# root (its Qt 6.8, QCoro and GCC; scripts/trixie-root.sh) into build/package-trixie, and prints
# its path. With --check it then installs it there and validates what it installed, as CI does
# with the Debian 12 package. It all runs in a throwaway copy of that root (an overlay that goes
# with the command), which also gets what packing and checking need and the root lacks (file,
# desktop-file-utils, appstream): the shared root stays as scripts/trixie-root.sh made it.
# Needs root. CALMPORT_ROOT_CACHE also holds that root's compiler cache.
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
case "${1:-}" in --check) check=1 ;; "") ;; *) echo "usage: $0 [--check]" >&2; exit 2 ;; esac
source_dir=$PWD
root=$(scripts/trixie-root.sh build)
cache=$(realpath -m "${CALMPORT_ROOT_CACHE:-build/roots}")
out=$source_dir/build/package-trixie
mkdir -p "$cache/ccache" "$out"
rm -f "$out"/calmport_*.deb
jobs=$(nproc)

# Run inside the root copy, as bash -c.
inside=$(cat <<SCRIPT
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive CCACHE_DIR='$cache/ccache' CCACHE_BASEDIR='$source_dir'
unset LD_LIBRARY_PATH LD_PRELOAD
apt_get() { apt-get -qq -o Dir::Cache::archives='$cache/debs' "\$@" >/dev/null; }
apt_get install -y --no-install-recommends file
cmake -S '$source_dir' -B '$out' -G Ninja -DCMAKE_BUILD_TYPE=Release -DCALMPORT_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DCALMPORT_PACKAGE_SUFFIX=+deb13 >/dev/null
cmake --build '$out' -j $jobs >/dev/null
(cd '$out' && cpack -G DEB >/dev/null)
deb=\$(ls '$out'/calmport_*+deb13_*.deb)
[ $check = 1 ] || exit 0
apt_get install -y --no-install-recommends "\$deb" desktop-file-utils appstream
dpkg-query -W -f='\${Package} \${Version}\n' calmport
calmport --version
desktop-file-validate /usr/share/applications/app.calmport.Calmport.desktop
appstreamcli validate --no-net /usr/share/metainfo/app.calmport.Calmport.metainfo.xml
SCRIPT
)

# The overlay's writable half lives in a tmpfs of this command's own mount namespace.
unshare --mount --propagation private bash -euc '
  root=$1 source_dir=$2 cache=$3 inside=$4
  scratch=$(mktemp -d)
  mount -t tmpfs tmpfs "$scratch"
  mkdir "$scratch/upper" "$scratch/work" "$scratch/merged"
  mount -t overlay overlay -o "lowerdir=$root,upperdir=$scratch/upper,workdir=$scratch/work" "$scratch/merged"
  "$source_dir/scripts/in-root.sh" "$scratch/merged" --bind "$source_dir" --bind "$cache/ccache" --bind "$cache/debs" -- \
    bash -c "$inside"
' trixie-package "$root" "$source_dir" "$cache" "$inside"
deb=$(ls "$out"/calmport_*+deb13_*.deb)
[ "$check" = 1 ] && echo "Debian 13 package check passed" >&2
echo "$deb"
