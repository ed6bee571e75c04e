#!/usr/bin/env bash
# Builds a libFuzzer target alone with clang in build-fuzz/ and fuzzes it for SECONDS (default 60).
#   bench/fuzz/run.sh 600                   the scale decoder and packet framer (fuzz_balanca)
#   bench/fuzz/run.sh 300 fuzz_ua_chunk     the OPC UA secure channel's chunks and decoders
# New interesting inputs go to build-fuzz/corpus[-ua] (the seeds in bench/fuzz/corpus[-ua] are read,
# not written); a crash leaves its input in build-fuzz/ as crash-*. One job, as the machine is shared.
set -euo pipefail

seconds=${1:-60}
target=${2:-fuzz_balanca}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build="$root/build-fuzz"
case "$target" in
  fuzz_balanca) seeds=corpus ;;
  fuzz_ua_chunk) seeds=corpus-ua ;;
  *) echo "unknown fuzz target $target (fuzz_balanca, fuzz_ua_chunk)" >&2; exit 2 ;;
esac

CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target "$target" -j2

mkdir -p "$build/$seeds" "$here/$seeds"
cd "$build"
exec ./bin/"$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$seeds" "$here/$seeds"
