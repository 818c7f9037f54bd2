# shellcheck shell=bash
# Shell helpers shared by the scripts; sourced, never run on its own.
# The scripts run from the repository's root and take JOBS (default 2) as the
# bound of parallel build and test jobs.

JOBS=${JOBS:-2}
export JOBS

# die MESSAGE: says what went wrong on stderr, in the script's name, and fails.
die() {
  echo "$(basename "$0"): $*" >&2
  exit 1
}

# timed NAME COMMAND [ARGS...]: runs the command, then prints "NAME: N s".
# A failing command fails the script (set -e), without the line.
timed() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  echo "$name: $((SECONDS - start)) s"
}
