#!/usr/bin/env bash
# Runs the benchmarks against the demo database: bench/run.sh BIN_DIR CONNINFO [NAME [ARGS...]]
# With a NAME only bench_NAME runs, with the ARGS after the connection string.
set -euo pipefail
bin=$1 conninfo=$2
shift 2
if [ $# -gt 0 ]; then
  name=$1
  shift
  b="$bin/bench_$name"
  [ -x "$b" ] || { echo "no benchmark $name (looked for $b)" >&2; exit 2; }
  exec "$b" "$conninfo" "$@"
fi
for b in "$bin"/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$conninfo"
done
