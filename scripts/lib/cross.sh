# shellcheck shell=bash
# Helpers for building for another Debian architecture on this machine and running its programs
# under emulation. Every name (GNU type, CPU, compiler, qemu's binfmt entry) comes from
# dpkg-architecture, so no architecture is written down here but the OCI platform names, which
# Debian does not know. Sourced by scripts/build-deb, scripts/build-image and
# scripts/check-cross; the caller defines fail().

# The GNU type of a Debian architecture: arm64 -> aarch64-linux-gnu, armhf -> arm-linux-gnueabihf.
gnu_type() { dpkg-architecture -a"$1" -qDEB_HOST_GNU_TYPE 2>/dev/null; }

# CMake's arguments for a build with Debian's cross compiler for ARCH (crossbuild-essential-ARCH),
# none for this machine's own architecture; as debhelper passes them for a cross package build.
cross_cmake_args() {
  local arch=$1
  [ "$arch" != "$(dpkg --print-architecture)" ] || return 0
  printf '%s\n' -DCMAKE_SYSTEM_NAME=Linux \
    "-DCMAKE_SYSTEM_PROCESSOR=$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_CPU 2>/dev/null)" \
    "-DCMAKE_CXX_COMPILER=$(gnu_type "$arch")-g++"
}

# The strip program for ARCH's binaries.
strip_program() {
  if [ "$1" = "$(dpkg --print-architecture)" ]; then echo strip; else echo "$(gnu_type "$1")-strip"; fi
}

# Makes the kernel run ARCH's programs with qemu-user-static: mounts binfmt_misc when the
# machine has not and enables qemu's entry for the architecture's CPU (Debian registers them
# with the F flag, so they work inside a chroot too). Needs root.
ensure_binfmt() {
  local arch=$1 cpu entry
  [ "$arch" != "$(dpkg --print-architecture)" ] || return 0
  cpu=$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_CPU 2>/dev/null)
  entry=/proc/sys/fs/binfmt_misc/qemu-$cpu
  if ! mountpoint -q /proc/sys/fs/binfmt_misc; then
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc || fail "cannot mount binfmt_misc"
  fi
  if [ ! -e "$entry" ] || ! grep -qx enabled "$entry"; then
    update-binfmts --enable "qemu-$cpu" >/dev/null 2>&1 ||
      { [ -f "/usr/lib/binfmt.d/qemu-$cpu.conf" ] &&
        cat "/usr/lib/binfmt.d/qemu-$cpu.conf" >/proc/sys/fs/binfmt_misc/register; } ||
      fail "cannot register qemu-$cpu with binfmt_misc"
  fi
  grep -qx enabled "$entry" || fail "binfmt_misc's qemu-$cpu entry is not enabled"
  grep -q '^flags:.*F' "$entry" || fail "binfmt_misc's qemu-$cpu entry lacks the F flag, so chroots cannot use it"
}

# Adds ARCH to dpkg's architectures when it is another one and missing, so that apt installs
# and downloads its packages (after its next update, which scripts/ensure-packages runs before
# an install). Needs root for the change.
ensure_foreign_arch() {
  local arch=$1
  [ "$arch" != "$(dpkg --print-architecture)" ] || return 0
  dpkg --print-foreign-architectures | grep -qx "$arch" && return 0
  [ "$(id -u)" -eq 0 ] || fail "run as root, or first: sudo dpkg --add-architecture $arch && sudo apt-get update"
  dpkg --add-architecture "$arch"
  apt-get -o DPkg::Lock::Timeout=600 update -q >/dev/null
}

# The OCI platform of a Debian architecture: "ARCHITECTURE VARIANT" (the variant may be empty),
# as image indexes name them (Go's GOARCH and GOARM); fails for an architecture not listed.
oci_platform() {
  case $1 in
    amd64) echo "amd64 " ;;
    arm64) echo "arm64 v8" ;;
    armhf) echo "arm v7" ;;
    armel) echo "arm v5" ;;
    i386) echo "386 " ;;
    ppc64el) echo "ppc64le " ;;
    riscv64 | s390x) echo "$1 " ;;
    *) return 1 ;;
  esac
}

# The Debian architecture of an OCI platform (ARCHITECTURE [VARIANT]), from oci_platform's list.
debian_arch_of() {
  local arch
  for arch in amd64 arm64 armhf armel i386 ppc64el riscv64 s390x; do
    [ "$(oci_platform "$arch")" = "$1 ${2:-}" ] && { echo "$arch"; return 0; }
  done
  return 1
}
