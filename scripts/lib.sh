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

# take_test_slot: gives this run a loopback slot of its own (the second byte of
# every address in tests/test_addresses.h), so two runs of the suite on one
# machine never share an address: the first slot of 1-63 whose lock file
# nobody holds, held until this script and everything it started have ended,
# and exported as MMS_TEST_SLOT. A slot set already (a caller's) is kept.
take_test_slot() {
  [ -z "${MMS_TEST_SLOT:-}" ] || return 0
  local slot
  for slot in $(seq 1 63); do
    exec {MMS_TEST_SLOT_FD}>>"/tmp/mmsscheduler-test-slot-$slot.lock"
    if flock -n "$MMS_TEST_SLOT_FD"; then
      export MMS_TEST_SLOT=$slot
      return 0
    fi
    exec {MMS_TEST_SLOT_FD}>&-
  done
  die "every test slot (1-63) is in use"
}

# test_address NAME [OFFSET]: the address of kNAME in tests/test_addresses.h,
# OFFSET hosts on, in this run's slot.
test_address() {
  local at host group
  at=$(sed -n "s/.* k$1 = At(\([0-9, ]*\)).*/\1/p" tests/test_addresses.h)
  [ -n "$at" ] || die "tests/test_addresses.h has no address k$1"
  host=${at%%,*}
  group=0
  case $at in *,*) group=${at##*, } ;; esac
  echo "127.${MMS_TEST_SLOT:-0}.$group.$((host + ${2:-0}))"
}
