#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a Windows program under Wine against a native loopback peer of its own
# (network_peer.py), whose port the program finds in TAVEX_NETWORK_PEER_PORT.
#   run_with_network_peer.sh PEER.py PROGRAM.exe WINE-RUN-COMMAND...
set -euo pipefail
peer=$1
program=$2
shift 2

coproc network_peer { exec python3 "$peer"; }
trap 'kill "$network_peer_PID" 2>/dev/null || true' EXIT
if ! read -r -t 10 port <&"${network_peer[0]}"; then
  echo "the network peer printed no port" >&2
  exit 1
fi
export TAVEX_NETWORK_PEER_PORT=$port
"$@" -- "$program"
