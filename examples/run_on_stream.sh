#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs stream_stdio on a tavex-msr-emulator of its own, which swipes the card
# soon after each operation is armed: the emulator's port, set raw, becomes
# the example's standard input and output. Prints what the example printed,
# then its exit status ("exit status 0").
# Usage: run_on_stream.sh EMULATOR EXAMPLE
set -euo pipefail
emulator=$1
example=$2

coproc device { exec "$emulator" --swipe-after 20; }
trap 'kill "$device_PID" 2>/dev/null || true' EXIT
if ! read -r -t 10 port <&"${device[0]}"; then
  echo "the emulator printed no port" >&2
  exit 1
fi
stty -F "$port" raw -echo
status=0
"$example" <>"$port" >&0 || status=$?
echo "exit status $status"
