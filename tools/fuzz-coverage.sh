#!/usr/bin/env bash
# Line coverage of each fuzz target over a corpus: the targets are built with
# clang's source-based coverage (-fprofile-instr-generate -fcoverage-mapping),
# each runs once over its inputs, and llvm-cov counts the lines of the source
# files the run reached (a file with no line run is not counted: it is linked,
# not reached).
#   tools/fuzz-coverage.sh [corpus-root] [build-dir]
# corpus-root holds a folder per target (default fuzz/corpus); a target's
# inputs are its folder there plus BUILD/fuzz-found/TARGET/corpus of the fuzz
# build (build-fuzz) when that exists. Prints one line per target.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
corpora=${1:-$top/fuzz/corpus}
build=${2:-$top/build-fuzz-coverage}
found=${FUZZ_FOUND:-$top/build-fuzz/fuzz-found}

if [ ! -f "$build/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DVANTLE_FUZZ=ON -DVANTLE_BENCHMARKS=OFF \
        -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
        -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate"
fi
cmake --build "$build" --target fuzz_all >/dev/null

printf '%-12s %-24s %s\n' target 'files entered: lines' 'functions run: lines'
for source in "$top"/fuzz/*.cpp; do
    name=$(basename "$source" .cpp)
    inputs=()
    [ -d "$corpora/$name" ] && inputs+=("$corpora/$name")
    [ -d "$found/$name/corpus" ] && inputs+=("$found/$name/corpus")
    [ ${#inputs[@]} -gt 0 ] || continue
    out="$build/coverage/$name"
    rm -rf "$out"
    mkdir -p "$out/scratch"
    # -runs=0 runs every input once and stops; the empty first folder is the
    # one libFuzzer would write to, so the corpora stay as they are.
    LLVM_PROFILE_FILE="$out/%p.profraw" ASAN_OPTIONS=detect_leaks=0 \
        "$build/fuzz/fuzz_$name" -runs=0 "$out/scratch" "${inputs[@]}" >"$out/run.log" 2>&1 || true
    llvm-profdata merge -sparse "$out"/*.profraw -o "$out/merged.profdata"
    # Our own sources only. Two figures: the lines of every source file the
    # run entered, and the lines of the functions it ran (the parser's own
    # code, without the rest of each file it only passed through).
    regex='(/usr/|/fuzz/|/tests/)'
    llvm-cov export "$build/fuzz/fuzz_$name" -instr-profile="$out/merged.profdata" -skip-expansions \
        -ignore-filename-regex="$regex" >"$out/export.json"
    llvm-cov show "$build/fuzz/fuzz_$name" -instr-profile="$out/merged.profdata" -show-expansions=false \
        -show-instantiations=false -ignore-filename-regex="$regex" >"$out/show.txt"
    python3 - "$name" "$out/export.json" "$out/show.txt" <<'PY'
import json, re, sys

name, export_path, show_path = sys.argv[1:4]
data = json.load(open(export_path))["data"][0]
# Executable lines per file and whether each ran, as llvm-cov shows them.
lines = {}
# With one source file llvm-cov show prints no file name line.
current = lines.setdefault(data["files"][0]["filename"], {}) if len(data["files"]) == 1 else None
for text in open(show_path, errors="replace"):
    if text.startswith("/") and text.rstrip().endswith(":"):
        current = lines.setdefault(text.rstrip()[:-1], {})
        continue
    m = re.match(r"\s*(\d+)\|\s*([0-9.]+[kMGE]?)?\|", text)
    if current is not None and m and m.group(2):
        current[int(m.group(1))] = m.group(2) != "0"
entered_total = entered_covered = 0
for path, rows in lines.items():
    if any(rows.values()):
        entered_total += len(rows)
        entered_covered += sum(rows.values())
ran = set()
for function in data["functions"]:
    if function["count"] == 0 or not function["regions"]:
        continue
    start, _, end, _, _, file_id = function["regions"][0][:6]
    path = function["filenames"][file_id]
    for line in range(start, end + 1):
        if line in lines.get(path, {}):
            ran.add((path, line))
ran_covered = sum(1 for path, line in ran if lines[path][line])
print("%-12s %7d/%-7d %5.1f%%   %6d/%-6d %5.1f%%" % (
    name, entered_covered, entered_total, 100.0 * entered_covered / max(entered_total, 1),
    ran_covered, len(ran), 100.0 * ran_covered / max(len(ran), 1)))
PY
done
