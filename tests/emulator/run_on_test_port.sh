#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the round-trip suites' cases for a real encoder (TAVEX_TEST_PORT) on a
# tavex-msr-emulator of its own, as a person validating hardware runs them:
# one device for all of them, a blank card at the start, each operation
# swiped soon after it is armed. Every case must run and pass whatever the
# cases before it left on the card.
# Usage: run_on_test_port.sh EMULATOR SUITE
set -euo pipefail
emulator=$1
suite=$2

coproc device { exec "$emulator" --swipe-after 20; }
trap 'kill "$device_PID" 2>/dev/null || true' EXIT
if ! read -r -t 10 port <&"${device[0]}"; then
  echo "the emulator printed no port" >&2
  exit 1
fi
TAVEX_TEST_PORT=$port "$suite" --gtest_filter='*TestPort_*'
