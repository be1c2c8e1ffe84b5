# shellcheck shell=bash
# The arguments of every script in scripts/, taken the same way before the script does any
# work: --help prints its usage on standard output and exits 0; an argument that the script
# does not take is named in one line, "scripts/NAME: unknown argument: ARG", followed by the
# usage, on standard error, and the exit status is 2.
#
# The caller sets `usage` (its text, beginning with "Usage: scripts/NAME ...") and sources this
# file first of all, then calls
#   no_arguments "$@"     when it takes no arguments, or
#   help_or_refuse ARG    for each argument that its own parsing does not know.
# Nothing here runs a program, so nothing has happened when the script ends here.

help_or_refuse() {
  case $1 in
    --help | -h)
      printf '%s\n' "$usage"
      exit 0
      ;;
  esac
  printf 'scripts/%s: unknown argument: %s\n%s\n' "${0##*/}" "$1" "$usage" >&2
  exit 2
}

no_arguments() {
  if [ $# -gt 0 ]; then
    help_or_refuse "$1"
  fi
}
