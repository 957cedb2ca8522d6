#!/usr/bin/env bash
# Installs what is missing from packages.txt, builds Vantle and then either
# starts it ("run") or runs every test ("test"). Extra arguments go to Vantle.
set -euo pipefail

mode=${1:-run}
shift || true
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VANTLE_BUILD_DIR:-$top/build}

lists=("$top/packages.txt")
[ "$mode" = test ] && lists+=("$top/packages-test.txt")
mapfile -t wanted < <(cat "${lists[@]}" | grep -vE '^\s*(#|$)')
missing=()
for pkg in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if ((${#missing[@]})); then
    if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
    "${sudo[@]}" apt-get update
    if ! DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"; then
        # inn2's post-install step refuses a host name without a domain. The tests run
        # private instances with their own inn.conf, so the system one only needs a domain
        # line for the package to finish configuring.
        if [ -f /etc/news/inn.conf ] && ! grep -q '^domain:' /etc/news/inn.conf; then
            echo 'domain: localdomain' | "${sudo[@]}" tee -a /etc/news/inn.conf >/dev/null
        fi
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" dpkg --configure -a
    fi
    for pkg in "${missing[@]}"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
            { echo "bootstrap: package $pkg did not install" >&2; exit 1; }
    done
fi

cmake -S "$top" -B "$build" -G Ninja ${VANTLE_CMAKE_ARGS:-}
cmake --build "$build"

case "$mode" in
run) exec "$build/Vantle" "$@" ;;
test)
    # A fresh build directory has no test times yet: the committed ones let
    # ctest start the longest tests first instead of at the end of the run.
    mkdir -p "$build/Testing/Temporary"
    [ -f "$build/Testing/Temporary/CTestCostData.txt" ] ||
        cp "$top/tools/ctest-costs.txt" "$build/Testing/Temporary/CTestCostData.txt"
    cd "$build"
    log=$build/Testing/Temporary/ctest-run.log
    status=0
    ctest --output-on-failure --timeout 900 -j"$(nproc)" "$@" 2>&1 | tee "$log" || status=$?
    # Under CI=true every test runs: a skipped or not-run test fails the run,
    # as a missing outside program fails the test itself.
    if [ "${CI:-}" = true ] && grep -qE '\*\*\*(Skipped|Not Run)|\[  SKIPPED \]' "$log"; then
        echo "bootstrap: tests did not run (not allowed with CI=true):" >&2
        grep -E '\*\*\*(Skipped|Not Run)|\[  SKIPPED \]' "$log" >&2
        exit 1
    fi
    exit "$status" ;;
*) echo "usage: $0 run|test" >&2; exit 2 ;;
esac
