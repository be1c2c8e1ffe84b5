# shellcheck shell=bash
# lintian of this machine (Debian 12's) on a .deb, every tag shown; an error or a warning fails.
# It runs as nobody when this runs as root, as lintian asks. Sourced by scripts/check-package
# and scripts/check-cross; the caller defines fail().

# Checks DEB with a copy in the folder SCRATCH (made readable to nobody); prints the tags and a
# summary line.
lint_deb() {
  local deb=$1 scratch=$2 tags lint
  cp "$deb" "$scratch/lint.deb"
  chmod 0755 "$scratch"
  lint=(lintian --pedantic --display-info --display-experimental --tag-display-limit 0)
  if [ "$(id -u)" -eq 0 ]; then
    lint=(setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$scratch" "${lint[@]}")
  fi
  tags=$("${lint[@]}" "$scratch/lint.deb" 2>&1) || fail "lintian failed: $tags"
  rm -f "$scratch/lint.deb"
  [ -z "$tags" ] || echo "$tags" | sed 's/^/lintian: /'
  ! grep -q '^[EW]: ' <<<"$tags" || fail "lintian reports errors or warnings on $(basename "$deb")"
  echo "lintian --pedantic $(basename "$deb"): no error, no warning, $(grep -c '^[IPX]: ' <<<"$tags" || true) other tags"
}
