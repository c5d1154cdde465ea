#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a Windows program under Wine against a tavex-msr-emulator of its own
# (a blank card, default settings, swiped soon after each operation is
# armed; with --fault, misbehaving so), on COM19 of the Wine prefix, a name no
# other test takes. The program gets the port's name as its first argument;
# what it printed is followed by its exit status ("exit status 0").
#   run_on_own_emulator.sh [--fault MODE] EMULATOR DOSDEVICES PROGRAM.exe WINE-RUN-COMMAND...
set -euo pipefail
fault=none
if [[ $1 == --fault ]]; then
  fault=$2
  shift 2
fi
emulator=$1
dosdevices=$2
program=$3
shift 3

link="$dosdevices/com19"
coproc device { exec "$emulator" --swipe-after 20 --fault "$fault"; }
trap 'kill "$device_PID" 2>/dev/null || true; rm -f "$link"' EXIT
if ! read -r -t 10 port <&"${device[0]}"; then
  echo "the emulator printed no port" >&2
  exit 1
fi
ln -sfn "$port" "$link"
status=0
"$@" -- "$program" '\\.\COM19' || status=$?
echo "exit status $status"
