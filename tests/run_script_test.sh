#!/usr/bin/env bash
# scripts/run refuses to start inside the tree that ROOT names, where main.log would be
# committed every cycle, and says why in one line; it builds nothing before that.
set -euo pipefail
run=$(cd "$(dirname "$0")/.." && pwd)/scripts/run
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/tree/sub" "$scratch/other"
ln -s "$scratch/tree" "$scratch/link"
failed=0
# ROOT as given | where scripts/run is started
for row in ".|tree" "..|tree/sub" "$scratch/tree|tree/sub" " $scratch/tree |tree" \
  "$scratch/link|tree/sub" "$scratch/tree/|tree"; do
  root=${row%|*} dir=$scratch/${row#*|}
  if out=$(cd "$dir" && ROOT=$root "$run" 2>&1); then
    echo "FAIL: ROOT='$root' in $dir was not refused"; failed=1; continue
  fi
  if [ "$(printf '%s\n' "$out" | wc -l)" != 1 ] || [[ $out != "scripts/run: refusing to run in "*"inside the tree that ROOT names"* ]]; then
    echo "FAIL: ROOT='$root' in $dir: $out"; failed=1
  fi
done
exit $failed
