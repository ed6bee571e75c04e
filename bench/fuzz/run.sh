#!/usr/bin/env bash
# Builds the libFuzzer target alone with clang in build-fuzz/ and fuzzes for SECONDS (default 60).
#   bench/fuzz/run.sh 600
# New interesting inputs go to build-fuzz/corpus (the seeds in bench/fuzz/corpus are read, not written);
# a crash leaves its input in build-fuzz/ as crash-*.
set -euo pipefail

seconds=${1:-60}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build="$root/build-fuzz"

CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target fuzz_balanca -j2

mkdir -p "$build/corpus"
cd "$build"
exec ./bin/fuzz_balanca -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 corpus "$here/corpus"
