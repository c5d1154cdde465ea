#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a Windows program under Wine against a tavex-msr-emulator of its own
# (a blank card, default settings, swiped soon after each operation is
# armed), on COM19 of the Wine prefix, a name no other test takes. The
# program gets the port's name as its first argument.
#   run_on_own_emulator.sh EMULATOR DOSDEVICES PROGRAM.exe WINE-RUN-COMMAND...
set -euo pipefail
emulator=$1
dosdevices=$2
program=$3
shift 3

link="$dosdevices/com19"
coproc device { exec "$emulator" --swipe-after 20; }
trap 'kill "$device_PID" 2>/dev/null || true; rm -f "$link"' EXIT
if ! read -r -t 10 port <&"${device[0]}"; then
  echo "the emulator printed no port" >&2
  exit 1
fi
ln -sfn "$port" "$link"
"$@" -- "$program" '\\.\COM19'
