#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs an example program against two tavex-msr-emulators of its own, each
# with its own card (written first with the tool), which swipe soon after an
# operation is armed; prints what the example printed.
# Usage: run_against_two_emulators.sh EMULATOR TOOL EXAMPLE
set -euo pipefail
emulator=$1
tool=$2
example=$3

coproc first { exec "$emulator" --swipe-after 20; }
first_pid=$first_PID
coproc second { exec "$emulator" --swipe-after 20; }
second_pid=$second_PID
trap 'kill "$first_pid" "$second_pid" 2>/dev/null || true' EXIT
read -r -t 10 first_port <&"${first[0]}" || { echo "the first emulator printed no port" >&2; exit 1; }
read -r -t 10 second_port <&"${second[0]}" || { echo "the second emulator printed no port" >&2; exit 1; }
"$tool" --port "$first_port" write "FIRST CARD" 111 "" >/dev/null
"$tool" --port "$second_port" write "SECOND CARD" 222 "" >/dev/null
"$example" "$first_port" "$second_port" | sort
