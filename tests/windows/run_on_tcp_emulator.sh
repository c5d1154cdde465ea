#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a Windows program under Wine against a tavex-msr-emulator.exe of its
# own under Wine, listening on TCP on loopback (port 0: the system picks
# one). Each argument @URL@ of the program becomes the URL the emulator
# printed first on its standard output.
#   run_on_tcp_emulator.sh EMULATOR.exe TOOL.exe PROGRAM.exe [ARGS...] -- WINE-RUN-COMMAND...
# Until the library opens tcp:// ports, the tool says "no such port" for the
# URL: then the script says so on a line starting "SKIP:", which the tests
# take for a skip, and runs nothing.
set -euo pipefail
emulator=$1
tool=$2
program=$3
shift 3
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
if probe=$("${wine_run[@]}" -- "$tool" --port "$url" test 2>&1); [[ $probe == *"no such port"* ]]; then
  echo "SKIP: this build of the library opens no tcp:// ports yet ($probe)"
  exit 0
fi
for i in "${!arguments[@]}"; do
  arguments[$i]=${arguments[$i]//@URL@/$url}
done
"${wine_run[@]}" -- "$program" "${arguments[@]}"
