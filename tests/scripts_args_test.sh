#!/usr/bin/env bash
# Every executable in scripts/ answers --help with its usage (status 0) and refuses an unknown
# argument with one line "NAME: unknown argument: ARG" and the usage on standard error (status
# 2), before it does any work: it runs here with no program on PATH but bash, and any command
# it tried to run (a build, apt-get, a container, even mktemp) would be noted.
set -euo pipefail
scripts=$(cd "$(dirname "$0")/.." && pwd)/scripts
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin" "$scratch/cwd"
ln -s "$(command -v bash)" "$scratch/bin/bash"
export TREEKEEPER_RAN="$scratch/ran"
command_not_found_handle() {
  printf '%s\n' "$*" >>"$TREEKEEPER_RAN"
  return 127
}
export -f command_not_found_handle


# run SCRIPT ARG: runs it in an empty folder with nothing on PATH; sets status, out, err, ran.
run() {
  rm -f "$TREEKEEPER_RAN"
  status=0
  (cd "$scratch/cwd" && PATH="$scratch/bin" "$1" "$2" >"$scratch/out" 2>"$scratch/err") || status=$?
  out=$(cat "$scratch/out") err=$(cat "$scratch/err")
  ran=$(cat "$TREEKEEPER_RAN" 2>/dev/null || true)
}

failed=0 checked=0
for script in "$scripts"/*; do
  [ -f "$script" ] && [ -x "$script" ] || continue
  name=${script##*/}
  problems=()
  run "$script" --help
  usage=$out
  [ "$status" = 0 ] || problems+=("--help: exit status $status")
  [[ $out == "Usage: "* ]] || problems+=("--help: standard output does not begin with \"Usage: \": ${out:0:200}")
  [ -z "$err" ] || problems+=("--help: standard error: ${err:0:200}")
  [ -z "$ran" ] || problems+=("--help: ran $(echo "$ran" | head -n 3 | xargs)")
  [ -z "$(ls -A "$scratch/cwd")" ] || problems+=("--help: left $(ls -A "$scratch/cwd" | xargs)")

  run "$script" --no-such-option
  first=${err%%$'\n'*} rest=${err#*$'\n'}
  [ "$status" = 2 ] || problems+=("unknown argument: exit status $status")
  [ -z "$out" ] || problems+=("unknown argument: standard output: ${out:0:200}")
  [[ $first =~ ^(scripts/)?$name:\ unknown\ argument:\ --no-such-option$ ]] ||
    problems+=("unknown argument: the first line is \"$first\"")
  [ -n "$usage" ] && [ "$rest" = "$usage" ] ||
    problems+=("unknown argument: the usage does not follow: ${rest:0:200}")
  [ -z "$ran" ] || problems+=("unknown argument: ran $(echo "$ran" | head -n 3 | xargs)")
  [ -z "$(ls -A "$scratch/cwd")" ] || problems+=("unknown argument: left $(ls -A "$scratch/cwd" | xargs)")
  rm -rf "${scratch:?}/cwd" && mkdir "$scratch/cwd"

  checked=$((checked + 1))
  if [ ${#problems[@]} -gt 0 ]; then
    for problem in "${problems[@]}"; do echo "FAIL: scripts/$name: $problem"; done
    failed=1
  else
    echo "ok: scripts/$name"
  fi
done
[ "$checked" -ge 10 ] || { echo "FAIL: only $checked scripts found in $scripts"; failed=1; }
exit $failed
