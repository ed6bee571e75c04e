#!/usr/bin/env bash
# Runs the benchmarks against the demo database: bench/run.sh BIN_DIR CONNINFO [NAME [ARGS...]]
# NAME picks one benchmark (window_day runs bench_window_day), given the ARGS after the connection
# string; without it every one runs.
set -euo pipefail
bin=$1 conninfo=$2
shift 2
if [ $# -gt 0 ]; then
  name=$1
  shift
  b="$bin/bench_${name#bench_}"
  [ -x "$b" ] || { echo "no benchmark named $name; built: $(cd "$bin" && ls bench_* 2>/dev/null | tr '\n' ' ')" >&2; exit 2; }
  exec "$b" "$conninfo" "$@"
fi
for b in "$bin"/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$conninfo"
done
