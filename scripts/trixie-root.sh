#!/usr/bin/env bash
# Makes (once) and prints the path of a Debian 13 ("trixie") root folder:
#   scripts/trixie-root.sh runtime   the sound servers (PipeWire 1.4, WirePlumber 0.5, PulseAudio 17)
#                                    with Bluetooth support, D-Bus, Python and a desktop's X11 and
#                                    sound libraries, but no libopengl0
#   scripts/trixie-root.sh build     the runtime plus what building Calmport and its tests needs
# Packages come from the same Debian mirror as the host's apt sources. The roots are kept in
# $CALMPORT_ROOT_CACHE (build/roots by default) and remade when their package lists change.
# Needs root. Prints how long each step took on stderr.
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-}
case "$flavour" in runtime|build) ;; *) echo "usage: $0 runtime|build" >&2; exit 2 ;; esac
cache=$(realpath -m "${CALMPORT_ROOT_CACHE:-build/roots}")
suite=trixie

runtime_packages=(
  pipewire pipewire-pulse wireplumber libspa-0.2-bluetooth
  pulseaudio pulseaudio-module-bluetooth pulseaudio-utils
  dbus python3 python3-dbus python3-gi
  libx11-6 libx11-xcb1 libxcb1 libxcb-cursor0 libxcb-icccm4 libxcb-image0 libxcb-keysyms1
  libxcb-randr0 libxcb-render-util0 libxcb-shape0 libxcb-xinerama0 libxcb-xkb1 libxkbcommon0
  libxkbcommon-x11-0 libgl1 libegl1 libfontconfig1 libfreetype6 fonts-dejavu-core libdbus-1-3
  libglib2.0-0t64 libasound2t64 libpulse0 libssl3t64 ca-certificates
)
build_packages=(
  build-essential cmake ninja-build pkg-config ccache
  qt6-base-dev qt6-base-dev-tools qt6-base-private-dev qcoro-qt6-dev libpulse-dev libxcb1-dev libgl-dev
  libwayland-dev wayland-protocols
  python3-dbusmock dbus-x11 openssl
)

log() { echo "trixie-root: $*" >&2; }
# The host's own Debian mirror, from its apt sources (one-line or deb822 format).
host_mirror() {
  local codename
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  local files
  files=$(ls /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
  [ -n "$files" ] || return 0
  # shellcheck disable=SC2086
  cat $files | awk -v suite="$codename" '
    /^deb / { for (i = 2; i <= NF; i++) if ($i !~ /^\[/) { url = $i; if ($(i + 1) == suite) { print url; exit } break } }
    /^URIs:/ { uris = $2 }
    /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == suite && uris != "") { print uris; exit } }
    /^$/ { uris = "" }'
}
target="$cache/$flavour"
case "$flavour" in
  runtime) packages=("${runtime_packages[@]}") ;;
  build) packages=("${runtime_packages[@]}" "${build_packages[@]}") ;;
esac
stamp="$suite ${packages[*]}"
have_root() { [ -f "$target/.calmport-root" ] && [ "$(cat "$target/.calmport-root")" = "$stamp" ]; }

mkdir -p "$cache/debs"
if have_root; then echo "$target"; exit 0; fi
[ "$(id -u)" = 0 ] || { echo "trixie-root: making $target needs root" >&2; exit 1; }

# One maker per root at a time; the others wait and then find it made.
exec 9>"$cache/$flavour.lock"
flock 9
if have_root; then echo "$target"; exit 0; fi

mirror=$(host_mirror)
[ -n "$mirror" ] || { echo "trixie-root: no Debian mirror in the host's apt sources" >&2; exit 1; }
# Made beside the target and renamed into place when complete: an interrupted run leaves
# only this folder, which the next run removes.
work="$target.partial"
rm -rf --one-file-system "$work"
trap 'rm -rf --one-file-system "$work"' EXIT
trap 'exit 130' INT TERM

in_work() { scripts/in-root.sh "$work" --bind "$cache/debs" -- "$@"; }
apt_install() {
  in_work env DEBIAN_FRONTEND=noninteractive apt-get -q -o Dir::Cache::archives="$cache/debs" \
    install -y --no-install-recommends "${packages[@]}" >"$work.log" 2>&1 \
    || { tail -n 30 "$work.log" >&2; exit 1; }
}

start=$SECONDS
if [ "$flavour" = build ]; then
  base=$("$0" runtime)
  step=$SECONDS
  cp -a "$base" "$work"
  log "copying the runtime root took $((SECONDS - step)) s"
else
  step=$SECONDS
  # In a mount namespace of its own: the /proc and /sys it mounts in the root go with it.
  unshare --mount --propagation private \
    debootstrap --variant=minbase --cache-dir="$cache/debs" "$suite" "$work" "$mirror" >"$work.log" 2>&1 \
    || { tail -n 30 "$work.log" >&2; exit 1; }
  log "debootstrap of $suite from $mirror took $((SECONDS - step)) s"
  echo "deb $mirror $suite main" > "$work/etc/apt/sources.list"
  # dbus and PipeWire want a machine id; a minimal root has none.
  tr -d - < /proc/sys/kernel/random/uuid > "$work/etc/machine-id"
fi
step=$SECONDS
in_work apt-get -q -o Dir::Cache::archives="$cache/debs" update >"$work.log" 2>&1 || { tail -n 30 "$work.log" >&2; exit 1; }
apt_install
log "installing the $flavour packages took $((SECONDS - step)) s"
if [ "$flavour" = runtime ] && in_work dpkg-query -W -f='${Status}' libopengl0 2>/dev/null | grep -q 'ok installed'; then
  # The point of this root: a system without the vendor-neutral OpenGL library.
  in_work dpkg --purge --force-depends libopengl0 >/dev/null
fi
rm -f "$work.log"
echo "$stamp" > "$work/.calmport-root"
rm -rf --one-file-system "$target"
mv -T "$work" "$target"
log "the $flavour root is ready in $target after $((SECONDS - start)) s"
echo "$target"
