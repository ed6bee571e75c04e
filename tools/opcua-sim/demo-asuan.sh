#!/usr/bin/env bash
# The demo's 'Asuan' conveyor (line 3): the node-opcua simulator on the port and item names the demo
# workstation PRODAUTO-DEMO is configured with (opc.tcp://127.0.0.1:9103, ns=2;s=Asuan.Ready,
# ns=2;s=Asuan.DataReady, ns=2;s=Asuan.Data[0..31]).
#
#   demo-asuan.sh [--port N] [--boxes-file FILE] [--loop] [other asuan-sim.js options] [BOX ...]
#
# Without boxes on the command line it plays asuan-boxes.txt, one box per station "ready":
#   1 good box of 1003 (standard weight), 2 good box of 1004, 3 over the standard weight (ERROR_0015),
#   4 a pre-label already used today (ERROR_0005), 5 an unknown pre-label (ERROR_0004),
#   6 too many pieces for 1004 (ERROR_0012), 7 good box of 1003.
# With --secure (and --user, --password-file, --trust-client: see asuan-sim.js) it plays a PLC set up
# secure by default, as the demo runs it.
# Runs in the foreground and prints one line per box loaded and per write of the station; the line
# "listening opc.tcp://..." says it is up. With --exit-on-stdin-close it ends when its caller does;
# SIGINT / SIGTERM end it cleanly. Installs the simulator's pinned packages (npm ci) on first use.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

if [ ! -d "$here/node_modules/node-opcua" ]; then
  command -v npm >/dev/null || { echo "demo-asuan: npm is not installed (./run build installs it)" >&2; exit 1; }
  (cd "$here" && npm ci --no-audit --no-fund >/dev/null)
fi

port=9103
args=()
have_boxes=0
while [ $# -gt 0 ]; do
  case "$1" in
    --port) port=$2; shift 2 ;;
    --boxes-file) args+=("$1" "$2"); have_boxes=1; shift 2 ;;
    --path|--prefix|--pki|--policies|--modes|--user|--password-file|--trust-client|--token-lifetime)
      args+=("$1" "$2"); shift 2 ;;
    --*) args+=("$1"); shift ;;
    *) args+=("$1"); have_boxes=1; shift ;;
  esac
done
[ "$have_boxes" = 1 ] || args+=(--boxes-file "$here/asuan-boxes.txt")

exec node "$here/asuan-sim.js" --port "$port" --prefix Asuan "${args[@]}"
