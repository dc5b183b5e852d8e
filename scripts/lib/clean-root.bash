# A clean Debian 12 root for the scripts that try the project as a new machine would
# (scripts/try-clean-root, scripts/try-readme). Sourced, not run. Needs root and debootstrap.
#
#   clean_root_make [--updates]   makes $clean_root: debootstrap (minbase) from this machine's
#                                 mirror; with --updates also the security and updates suites
#   clean_root_mount              mounts /proc (and /sys, /dev, /dev/pts, /dev/shm) in it
#   in_root COMMAND...            runs COMMAND in it as root, in a bare environment
#
# The root is unmounted and removed when the script exits, unless clean_root_keep=true.

clean_root=
clean_root_keep=${clean_root_keep:-false}
clean_root_mounts=()

clean_root_cleanup() {
  local k
  for ((k = ${#clean_root_mounts[@]} - 1; k >= 0; k--)); do
    umount -l "${clean_root_mounts[k]}" 2>/dev/null || true
  done
  [ -n "$clean_root" ] || return 0
  # --one-file-system: a mount that did not go must not take the host's /dev with it.
  if $clean_root_keep; then echo "root kept in $clean_root"; else rm -rf --one-file-system "$clean_root"; fi
}

# The mirror of this machine's own apt sources.
clean_root_mirror() {
  local mirror
  mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | grep -v security | head -n 1 || true)
  [ -n "$mirror" ] || mirror=$(awk '$1 == "deb" && $3 == "bookworm" { print $2; exit }' /etc/apt/sources.list 2>/dev/null || true)
  [ -n "$mirror" ] || { echo "no Debian mirror in this machine's apt sources" >&2; return 1; }
  echo "$mirror"
}

clean_root_make() {
  [ "$(id -u)" -eq 0 ] || { echo "needs root (debootstrap, chroot)" >&2; return 2; }
  command -v debootstrap >/dev/null || { echo "needs debootstrap (scripts/install-deps)" >&2; return 2; }
  local mirror
  mirror=$(clean_root_mirror) || return 1
  clean_root=$(mktemp -d /var/tmp/kavri-clean-root.XXXXXX)
  chmod 0755 "$clean_root" # apt downloads as its own user
  trap clean_root_cleanup EXIT
  echo "== debootstrap bookworm from $mirror"
  debootstrap --variant=minbase bookworm "$clean_root" "$mirror" >"$clean_root.debootstrap.log" 2>&1 || {
    tail -n 30 "$clean_root.debootstrap.log" >&2
    rm -f "$clean_root.debootstrap.log"
    return 1
  }
  rm -f "$clean_root.debootstrap.log"
  if [ "${1:-}" = --updates ]; then
    local security=${mirror%/debian}/debian-security
    printf 'deb %s bookworm main\ndeb %s bookworm-updates main\ndeb %s bookworm-security main\n' \
      "$mirror" "$mirror" "$security" >"$clean_root/etc/apt/sources.list"
  fi
  cp /etc/resolv.conf "$clean_root/etc/resolv.conf" 2>/dev/null || true
}

clean_root_mount() {
  local what
  mount -t proc proc "$clean_root/proc" && clean_root_mounts+=("$clean_root/proc")
  [ "${1:-}" = --devices ] || return 0
  for what in sys dev dev/pts; do
    mount --rbind "/$what" "$clean_root/$what" && mount --make-rslave "$clean_root/$what" &&
      clean_root_mounts+=("$clean_root/$what")
  done
  mount -t tmpfs -o mode=1777 tmpfs "$clean_root/dev/shm" && clean_root_mounts+=("$clean_root/dev/shm")
}

in_root() {
  chroot "$clean_root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 "$@"
}
