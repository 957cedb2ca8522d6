#!/usr/bin/env bash
# Runs the whole test suite several times while stress-ng keeps every CPU
# busy, to find tests that only pass on an idle machine. CI does not run it.
#
#   tools/stress-test.sh [--runs N] [--cores LIST] [--hogs N] [build-dir]
#
# --runs N      how many times the suite runs (default 3)
# --hogs N      how many CPU hogs stress-ng runs (default: one per core)
# --cores LIST  runs ctest under "taskset -c LIST" (e.g. 0,1), so the tests
#               share those cores with the load
# build-dir     a configured and built tree (default: build beside tools/)
#
# Each run's ctest output is kept in <build-dir>/stress-logs/<start time>/.
# The script ends non-zero when any run failed and names the failed tests of
# each run.
set -euo pipefail

usage() {
    echo "usage: $0 [--runs N] [--cores LIST] [--hogs N] [build-dir]" >&2
    exit 2
}

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=3
cores=
hogs=$(nproc)
build=
while (($#)); do
    case "$1" in
    --runs) [ $# -ge 2 ] || usage; runs=$2; shift 2 ;;
    --runs=*) runs=${1#--runs=}; shift ;;
    --cores) [ $# -ge 2 ] || usage; cores=$2; shift 2 ;;
    --cores=*) cores=${1#--cores=}; shift ;;
    --hogs) [ $# -ge 2 ] || usage; hogs=$2; shift 2 ;;
    --hogs=*) hogs=${1#--hogs=}; shift ;;
    -h | --help) usage ;;
    -*) usage ;;
    *) [ -z "$build" ] || usage; build=$1; shift ;;
    esac
done
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "stress-test: --runs needs a positive count" >&2; exit 2; }
[[ "$hogs" =~ ^[1-9][0-9]*$ ]] || { echo "stress-test: --hogs needs a positive count" >&2; exit 2; }
build=$(cd "${build:-$top/build}" && pwd)
[ -f "$build/CTestTestfile.cmake" ] || { echo "stress-test: $build is not a configured build folder" >&2; exit 2; }
command -v stress-ng >/dev/null || { echo "stress-test: stress-ng is not installed (packages-test.txt)" >&2; exit 2; }
prefix=()
if [ -n "$cores" ]; then
    command -v taskset >/dev/null || { echo "stress-test: taskset is not installed (util-linux)" >&2; exit 2; }
    prefix=(taskset -c "$cores")
    "${prefix[@]}" true || { echo "stress-test: taskset cannot use cores $cores" >&2; exit 2; }
fi

jobs=$(nproc)
logs=$build/stress-logs/$(date +%Y%m%d-%H%M%S)${cores:+-cores-$cores}
mkdir -p "$logs"

# The CPU hogs run for as long as the script does, in a process group of
# its own so that the stop reaches every worker it forked. It stays in this
# session: the scheduler shares the CPUs fairly between sessions first
# (autogroups), so a hog in a session of its own would leave the tests about
# half of the machine whatever its count.
set -m
stress-ng --cpu "$hogs" --timeout 0 --quiet &
load=$!
set +m
stop_load() {
    kill -TERM -- "-$load" 2>/dev/null || true
    wait "$load" 2>/dev/null || true
}
trap stop_load EXIT
trap 'exit 130' INT TERM

echo "stress-test: stress-ng --cpu $hogs running; $runs run(s) of the suite in $build${cores:+ on cores $cores}"
failed_runs=0
summary=()
for ((run = 1; run <= runs; run++)); do
    log=$logs/run-$run.log
    failed_list=$build/Testing/Temporary/LastTestsFailed.log
    rm -f "$failed_list"
    start=$(date +%s)
    rc=0
    (cd "$build" && "${prefix[@]}" ctest --output-on-failure --timeout 900 -j"$jobs") >"$log" 2>&1 || rc=$?
    seconds=$(($(date +%s) - start))
    kill -0 "$load" 2>/dev/null || { echo "stress-test: stress-ng ended during run $run" >&2; exit 1; }
    counts=$(grep -E '^[0-9]+% tests passed' "$log" | tail -1)
    line="run $run: ${counts:-no test summary (ctest exit $rc)}; ${seconds} s"
    if ((rc != 0)); then
        failed_runs=$((failed_runs + 1))
        if [ -s "$failed_list" ]; then
            line+="; failed: $(cut -d: -f2- "$failed_list" | paste -sd' ')"
        fi
    fi
    echo "$line (log: $log)"
    summary+=("$line")
done

echo
echo "stress-test summary${cores:+ (ctest on cores $cores)}:"
printf '  %s\n' "${summary[@]}"
if ((failed_runs)); then
    echo "stress-test: $failed_runs of $runs run(s) failed" >&2
    exit 1
fi
echo "stress-test: all $runs run(s) passed"
