#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs an example program against two tavex-msr-emulators of its own, each
# with its own card (written first with the tool), which swipe soon after an
# operation is armed; prints what the example printed, sorted, then its exit
# status ("exit status 0"). With a fault mode, the second emulator misbehaves
# so (see its --fault) and its card is left blank.
# Usage: run_against_two_emulators.sh EMULATOR TOOL EXAMPLE [FAULT]
set -euo pipefail
emulator=$1
tool=$2
example=$3
fault=${4:-none}

coproc first { exec "$emulator" --swipe-after 20; }
first_pid=$first_PID
coproc second { exec "$emulator" --swipe-after 20 --fault "$fault"; }
second_pid=$second_PID
trap 'kill "$first_pid" "$second_pid" 2>/dev/null || true' EXIT
read -r -t 10 first_port <&"${first[0]}" || { echo "the first emulator printed no port" >&2; exit 1; }
read -r -t 10 second_port <&"${second[0]}" || { echo "the second emulator printed no port" >&2; exit 1; }
"$tool" --port "$first_port" write "FIRST CARD" 111 "" >/dev/null
if [[ $fault == none ]]; then
  "$tool" --port "$second_port" write "SECOND CARD" 222 "" >/dev/null
fi
status=0
output=$("$example" "$first_port" "$second_port") || status=$?
sort <<<"$output"
echo "exit status $status"
