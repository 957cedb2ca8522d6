#!/usr/bin/env bash
# Installs what is missing from packages.txt, builds Vantle and then either
# starts it ("run") or runs every test ("test"). Extra arguments go to Vantle.
set -euo pipefail

mode=${1:-run}
shift || true
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VANTLE_BUILD_DIR:-$top/build}

mapfile -t wanted < <(grep -vE '^\s*(#|$)' "$top/packages.txt")
missing=()
for pkg in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if ((${#missing[@]})); then
    if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
    "${sudo[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

cmake -S "$top" -B "$build" -G Ninja ${VANTLE_CMAKE_ARGS:-}
cmake --build "$build"

case "$mode" in
run) exec "$build/Vantle" "$@" ;;
test) cd "$build" && ctest --output-on-failure -j"$(nproc)" "$@" ;;
*) echo "usage: $0 run|test" >&2; exit 2 ;;
esac
