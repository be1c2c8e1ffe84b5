# shellcheck shell=bash
# Helpers for the checks that boot a throwaway Debian 12 with systemd as PID 1: root file
# systems made once and cached, a boot under systemd-nspawn, and commands run inside it.
# Sourced by scripts/check-*; the caller sets `set -euo pipefail` and defines `name` (its own
# name, for messages) and `scratch` (a folder under /var/tmp that the caller removes).
#
# Needs root, mmdebstrap and systemd-container. The root file systems are made from this
# machine's own apt sources and kept in $TREEKEEPER_CACHE (default /var/cache/treekeeper-check).

cache=${TREEKEEPER_CACHE:-/var/cache/treekeeper-check}
nspawn=""
init=""

say() { printf '%s: %s\n' "$name" "$*"; }
fail() {
  printf '%s: FAILED: %s\n' "$name" "$*" >&2
  exit 1
}

# Polls a command until it succeeds; fails with `what` after `seconds`.
until_ok() {
  local seconds=$1 what=$2
  shift 2
  local end=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $end ] || fail "$what (gave up after ${seconds}s)"
    sleep 0.2
  done
}

for tool in mmdebstrap systemd-nspawn nsenter flock; do
  command -v "$tool" >/dev/null || fail "$tool is missing"
done

# Prints the path of the tarball `name`: a minimal bookworm with the given extra packages, of
# the given Debian architecture (default: this machine's; another one runs its programs under
# qemu-user through binfmt_misc), made once. Two checks that want the same tarball at the same
# time wait for each other.
rootfs() {
  local name=$1 include=$2 arch=${3:-} tar="$cache/$1.tar" sources
  mkdir -p "$cache"
  (
    flock 9
    if [ ! -f "$tar" ]; then
      sources=$(grep -l -E '^Suites:.*\bbookworm\b' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
      [ -n "$sources" ] || fail "no deb822 apt sources file for bookworm in /etc/apt/sources.list.d"
      say "making the root file system $name (once; kept in $cache)" >&2
      mmdebstrap --quiet --variant=minbase ${arch:+--arch="$arch"} ${include:+--include="$include"} bookworm "$tar.tmp.tar" \
        "$sources" >"$scratch/mmdebstrap.log" 2>&1 || { cat "$scratch/mmdebstrap.log" >&2; fail "mmdebstrap"; }
      mv "$tar.tmp.tar" "$tar"
    fi
  ) 9>"$cache/.lock"
  echo "$tar"
}

# The root file system with systemd, the tools the checks use, Git and Watchman. (A new list of
# packages needs a new name: the tarball is kept under its name.)
booted_rootfs() {
  rootfs bookworm-systemd-watchman systemd,systemd-sysv,dbus,libpam-systemd,git,logrotate,watchman
}

# The container's init: a systemd that is PID 1 in its own namespace and descends from our
# systemd-nspawn.
find_init() {
  local pid up
  for pid in $(pgrep -x systemd); do
    grep -qP '^NSpid:.*\t1$' "/proc/$pid/status" || continue
    up=$pid
    while [ "$up" -gt 1 ] && [ "$up" != "$nspawn" ]; do
      up=$(awk '/^PPid:/ {print $2}' "/proc/$up/status")
    done
    if [ "$up" = "$nspawn" ]; then
      init=$pid
      return 0
    fi
  done
  return 1
}

# Boots the root file system unpacked at `root` and waits until it has finished booting.
boot() {
  local root=$1
  systemd-nspawn -b --register=no --keep-unit -q -D "$root" >"$scratch/console.log" 2>&1 &
  nspawn=$!
  until_ok 60 "the container's systemd did not start" find_init
  until_ok 90 "the container did not finish booting" inside systemctl is-system-running --wait
}

# Powers the booted container off and waits for it.
power_off() {
  [ -n "$nspawn" ] || return 0
  inside systemctl poweroff || true
  wait "$nspawn" 2>/dev/null || true
  nspawn=""
}

# Ends a container that is still running; for the caller's EXIT trap.
stop_container() {
  if [ -n "$nspawn" ] && kill -0 "$nspawn" 2>/dev/null; then
    kill -TERM "$nspawn" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$nspawn" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$nspawn" 2>/dev/null || true
  fi
}

inside() { nsenter -t "$init" -a "$@"; }
as() {
  local user=$1
  shift
  inside runuser -u "$user" -- "$@"
}
# systemctl --user of `user`'s manager.
user_systemctl() {
  local user=$1
  shift
  inside runuser -u "$user" -- env XDG_RUNTIME_DIR="/run/user/$(inside id -u "$user")" systemctl --user "$@"
}
