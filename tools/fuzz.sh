#!/usr/bin/env bash
# Runs one libFuzzer target on its seed corpus for a number of seconds:
#   tools/fuzz.sh TARGET SECONDS [build-dir]
# TARGET is a file name of fuzz/ without .cpp (nzb, tio, yenc). The build
# directory (default build-fuzz) is configured with clang and VANTLE_FUZZ=ON
# when it has no cache yet. The checked-in seeds under fuzz/corpus/TARGET are
# only read: new inputs go to BUILD/fuzz-found/TARGET/corpus, and crashes,
# leaks and time-outs to BUILD/fuzz-found/TARGET/ (the exit status is not 0
# then). LIBFUZZER_ARGS adds options.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ $# -lt 2 ]; then
    echo "usage: $0 TARGET SECONDS [build-dir]" >&2
    exit 2
fi
target=$1
seconds=$2
build=${3:-$top/build-fuzz}
[ -f "$top/fuzz/$target.cpp" ] || { echo "fuzz.sh: no fuzz/$target.cpp" >&2; exit 2; }

if [ ! -f "$build/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DVANTLE_FUZZ=ON -DVANTLE_BENCHMARKS=OFF
fi
cmake --build "$build" --target "fuzz_$target"

found="$build/fuzz-found/$target"
mkdir -p "$found/corpus"
seeds=()
[ -d "$top/fuzz/corpus/$target" ] && seeds+=("$top/fuzz/corpus/$target")
# The first folder receives what the run finds; the seeds only feed it.
# -timeout: one input taking this long counts as a hang.
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
    "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix="$found/" -print_final_stats=1 ${LIBFUZZER_ARGS:-} "$found/corpus" "${seeds[@]}"
