#!/usr/bin/env bash
# The demo's reader-and-scale line (line 4, workstation 'PRODAUTO-DEMO'), driven by prodauto-sim-serial.
#
#   demo-serial.sh BIN_DIR CONNINFO RUN_DIR     set up and start feeding (returns at once)
#   demo-serial.sh --wait RUN_DIR               waits until every box of the feed was sent
#   demo-serial.sh --stop RUN_DIR               ends the feeder and the simulator
#
# BIN_DIR   the build's bin folder (holds prodauto-sim-serial)
# CONNINFO  libpq connection string of the demo database (the last line of ./run db)
# RUN_DIR   a folder of the run; everything goes under RUN_DIR/serial: the links 'leitor' and
#           'balanca' to the simulator's two pseudo-terminals, sim.log, feeder.log, the pid files
#
# Set-up: starts the simulator with stable links, then points the workstation's reader port
# (parametro_balanca.porta_leitor) and its default scale item (parametro_balanca_item 1) at the links.
# Start the station afterwards, with ClientName=PRODAUTO-DEMO so it finds the workstation's
# parameters, and select line 4 ("LINHA 04 - LEITOR E BALANÇA").
#
# Feed (in the background): waits until the station has opened the reader (DEMO_SERIAL_WAIT seconds,
# default 120), then sends one box every DEMO_SERIAL_INTERVAL seconds (default 4): the scale shows
# the box's weight, then the reader sends its pre-label text. The boxes: two good ones, one too light
# (ERROR_0008), a reader text of 26 characters (ERROR_0019), one with the scale silent (ERROR_0002),
# five export ribs for the USA that open and fill one separation lot (the first box and, once the lot
# holds half its 250 kg, the fifth are taken as samples: ERROR_0020), an unknown pre-label (ERROR_0004)
# and a last good one. The simulator goes on streaming the last weight until --stop.
set -euo pipefail

usage() {
  sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

stop_pid() {
  local f=$1 pid
  [ -f "$f" ] || return 0
  pid=$(cat "$f")
  kill "$pid" 2>/dev/null || true
  rm -f "$f"
}

case "${1:-}" in
  --stop)
    [ $# -eq 2 ] || usage
    stop_pid "$2/serial/feeder.pid"
    stop_pid "$2/serial/sim.pid"
    exit 0
    ;;
  --wait)
    [ $# -eq 2 ] || usage
    f="$2/serial/feeder.pid"
    while [ -f "$f" ] && kill -0 "$(cat "$f")" 2>/dev/null; do sleep 0.5; done
    exit 0
    ;;
  -h|--help|"") usage ;;
esac
[ $# -eq 3 ] || usage
bin=$1 conninfo=$2 run=$3/serial
mkdir -p "$run"
"$0" --stop "$3"

# The simulator reads its commands from a pipe the feeder keeps open.
fifo="$run/sim.in"
rm -f "$fifo"
mkfifo "$fifo"
exec 7<>"$fifo" # held open here until the feeder has it, so the simulator never sees the end of input
"$bin/prodauto-sim-serial" --links "$run" --intervalo 200 --peso 0 <"$fifo" >"$run/sim.log" 2>&1 7>&- &
echo $! >"$run/sim.pid"

for _ in $(seq 1 50); do
  grep -q '^balanca ' "$run/sim.log" 2>/dev/null && break
  sleep 0.1
done
leitor_pty=$(sed -n 's/^leitor //p' "$run/sim.log")
[ -n "$leitor_pty" ] || { echo "prodauto-sim-serial did not start (see $run/sim.log)" >&2; exit 1; }

sql_run=${run//\'/\'\'} # the folder as an SQL literal
psql -X -q -v ON_ERROR_STOP=1 "$conninfo" <<SQL
update korva_pcp.parametro_balanca set porta_leitor = '$sql_run/leitor' where estacao = 'PRODAUTO-DEMO';
update korva_pcp.parametro_balanca_item set porta = '$sql_run/balanca' where id_parametro_balanca_item = 1;
SQL
echo "reader: $run/leitor -> $leitor_pty; scale: $run/balanca -> $(sed -n 's/^balanca //p' "$run/sim.log")"

# True when a process other than the simulator holds the reader's terminal open.
reader_opened() {
  local sim
  sim=$(cat "$run/sim.pid")
  [ -n "$(find /proc/[0-9]*/fd -maxdepth 1 -lname "$leitor_pty" 2>/dev/null | grep -v "^/proc/$sim/" || true)" ]
}

box() { # product(9) pre-label(10) pieces(2): the reader's 25 characters
  printf '%09d%sR10%s%%' "$1" "$2" "$3"
}

feed() {
  exec 8>"$fifo"
  exec 7>&-
  local interval=${DEMO_SERIAL_INTERVAL:-4} waited=0
  until reader_opened; do
    sleep 0.5
    waited=$((waited + 1))
    if [ $waited -ge $((${DEMO_SERIAL_WAIT:-120} * 2)) ]; then
      echo "the station did not open $run/leitor"
      return 1
    fi
  done
  sleep 1
  send() { echo "$*" >&8; echo "$(date +%T) $*"; }
  # weight (kg, or 'silencio') | reader text
  local boxes=(
    "20.450|$(box 1001 4000000011 12)"
    "19.800|$(box 1002 4000000012 10)"
    "12.345|$(box 1001 4000000013 12)"
    "20.450|$(box 1001 4000000014 12)X"
    "silencio|$(box 1001 4000000015 12)"
    "40.000|$(box 1005 4000000151 04)"
    "39.500|$(box 1005 4000000152 04)"
    "41.200|$(box 1005 4000000153 05)"
    "40.300|$(box 1005 4000000154 04)"
    "40.800|$(box 1005 4000000155 04)"
    "20.000|$(box 1001 4999999999 12)"
    "21.500|$(box 1001 4000000017 12)"
  )
  local b weight text
  for b in "${boxes[@]}"; do
    weight=${b%%|*}
    text=${b#*|}
    if [ "$weight" = silencio ]; then send silencio; else send fluxo; send "peso $weight"; fi
    sleep 0.5
    send "leitor $text"
    sleep "$interval"
  done
  send fluxo
}

feed >"$run/feeder.log" 2>&1 &
echo $! >"$run/feeder.pid"
exec 7>&-
echo "feeding line 4 once the station opens the reader (log: $run/feeder.log); stop with: $0 --stop $3"
