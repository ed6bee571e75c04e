#!/usr/bin/env bash
# Runs every benchmark against the demo database: bench/run.sh BIN_DIR CONNINFO
set -euo pipefail
bin=$1 conninfo=$2
here=$(cd "$(dirname "$0")" && pwd)
for b in "$bin"/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$conninfo"
done
