#!/usr/bin/env bash
# Runs a command inside a Debian root folder, with /proc, /dev and /sys, and host folders
# bound at the same paths so that sockets and files keep their names:
#   scripts/in-root.sh ROOT [--bind DIR]... -- command [args...]
# The mounts live in a private mount namespace of their own: they vanish with the command,
# however it ends. The process keeps its id through to the command, so it can be signalled.
set -euo pipefail
root=$1; shift
binds=()
while [ $# -gt 0 ]; do
  case "$1" in
    --bind) binds+=("$(realpath "$2")"); shift 2 ;;
    --) shift; break ;;
    *) echo "in-root: unknown option $1" >&2; exit 2 ;;
  esac
done
[ $# -gt 0 ] || { echo "in-root: no command given" >&2; exit 2; }
[ -x "$root/usr/bin/env" ] || { echo "in-root: $root is no Debian root" >&2; exit 2; }

# shellcheck disable=SC2016
exec unshare --mount --propagation private bash -euc '
  root=$1; count=$2; shift 2
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount --rbind /sys "$root/sys"
  # A private /tmp and /run: what the root leaves there is gone with the command.
  mount -t tmpfs tmpfs "$root/tmp"
  mount -t tmpfs tmpfs "$root/run"
  for ((i = 0; i < count; i++)); do
    mkdir -p "$root$1"
    mount --rbind "$1" "$root$1"
    shift
  done
  exec chroot "$root" "$@"
' in-root "$root" "${#binds[@]}" "${binds[@]}" "$@"
