#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a Windows program under Wine against a tavex-msr-emulator.exe of its
# own under Wine, listening on TCP on loopback (port 0: the system picks
# one). Each argument @URL@ of the program becomes the URL the emulator
# printed first on its standard output.
#   run_on_tcp_emulator.sh EMULATOR.exe PROGRAM.exe [ARGS...] -- WINE-RUN-COMMAND...
set -euo pipefail
emulator=$1
program=$2
shift 2
arguments=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  arguments+=("$1")
  shift
done
shift  # the --; the rest runs a Windows program
wine_run=("$@")

coproc device { exec "${wine_run[@]}" -- "$emulator" --listen 127.0.0.1:0 --swipe-after 20; }
trap 'kill "$device_PID" 2>/dev/null || true' EXIT
if ! read -r -t 60 url <&"${device[0]}"; then
  echo "the emulator printed no URL" >&2
  exit 1
fi
url=${url%$'\r'}
echo "the emulator serves at $url"
for i in "${!arguments[@]}"; do
  arguments[$i]=${arguments[$i]//@URL@/$url}
done
"${wine_run[@]}" -- "$program" "${arguments[@]}"
