#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs an example program against a tavex-msr-emulator of its own, which
# swipes the card soon after each operation is armed; prints what the example
# printed, then its exit status ("exit status 0").
# Usage: run_against_emulator.sh EMULATOR EXAMPLE [ARGUMENT...]
set -euo pipefail
emulator=$1
example=$2
shift 2

coproc device { exec "$emulator" --swipe-after 20; }
trap 'kill "$device_PID" 2>/dev/null || true' EXIT
if ! read -r -t 10 port <&"${device[0]}"; then
  echo "the emulator printed no port" >&2
  exit 1
fi
status=0
"$example" "$port" "$@" || status=$?
echo "exit status $status"
