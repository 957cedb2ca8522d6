#!/bin/sh
# Tries the built program as a new user would, on a virtual screen, and keeps
# what the screen showed as PNG files in the build folder:
#   vantle-datafolder.png  the first start asks where the data folder goes
#   vantle-main.png        the main window after the wizard's "Continue"
#   vantle-splash.png      the next start: the splash while the list loads
#   vantle-wizard.png      the set-up wizard's placeholder that follows it
#   vantle-list.png        the main window's message list showing a group
#                          (from the window test that opens one, until the
#                          navigation tree lets the program open groups)
# The runs use a fresh home, so nothing of the user's own settings is read or
# changed. Not part of the test suite.
#
# Usage: tools/screenshot.sh [build folder]     (default: build)
# Needs xvfb-run (xvfb, xauth), xwd (x11-apps) and xwdtopnm and pnmtopng (netpbm).
set -eu

build=${1:-build}
program=$build/Vantle
if [ ! -x "$program" ]; then
    echo "screenshot.sh: $program is not built" >&2
    exit 1
fi
for tool in xvfb-run xwd xwdtopnm pnmtopng; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "screenshot.sh: $tool is missing" >&2
        exit 1
    fi
done
build=$(cd "$build" && pwd)
program=$build/Vantle

home=$(mktemp -d "${TMPDIR:-/tmp}/vantle-screenshot-XXXXXX")
trap 'rm -rf "$home"' EXIT INT TERM

# One run on a virtual screen with the given home folder: starts the program,
# takes one picture after each delay in seconds (name:delay pairs), then ends
# the program.
cat >"$home/run.sh" <<'EOF'
#!/bin/sh
set -u
program=$1
build=$2
home=$3
shift 3
run=$home
mkdir -p "$run/home" "$run/runtime"
chmod 700 "$run/runtime"
HOME=$run/home XDG_CONFIG_HOME=$run/home/.config XDG_DATA_HOME=$run/home/.local/share \
    XDG_CACHE_HOME=$run/home/.cache XDG_RUNTIME_DIR=$run/runtime QT_QPA_PLATFORM=xcb \
    "$program" 2>"$run/stderr" &
pid=$!
waited=0
for shot in "$@"; do
    name=${shot%%:*}
    at=${shot#*:}
    sleep $((at - waited))
    waited=$at
    xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$build/$name"
    echo "screenshot.sh: $build/$name"
done
# SIGTERM is the session's end: the program closes in order. A run left
# waiting on a box does not see it, so it is stopped after five seconds.
kill -TERM "$pid" 2>/dev/null || true
for _ in 1 2 3 4 5 6 7 8 9 10; do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.5
done
kill -KILL "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
EOF
chmod +x "$home/run.sh"

screen="-screen 0 1280x800x24"
shoot() {
    mkdir -p "$home/$1"
    run=$home/$1
    shift
    xvfb-run -a -s "$screen" "$home/run.sh" "$program" "$build" "$run" "$@"
}
# A first start asks for the data folder, and waits for the answer.
shoot fresh vantle-datafolder.png:3
# The box log takes every default without showing a box: the proposed data
# folder and the wizard placeholder's "Continue".
VANTLE_BOX_LOG=1 shoot user vantle-main.png:8
# The same user starts again: the splash shows for at least three seconds,
# then the wizard's placeholder waits for an answer.
shoot user vantle-splash.png:1 vantle-wizard.png:6
# Nothing in the program opens a group yet: the window test that shows one
# in the main window writes its grab.
tests=$build/shell/vantle_ui_tests
if [ -x "$tests" ]; then
    mkdir -p "$home/list/home" "$home/list/runtime"
    chmod 700 "$home/list/runtime"
    HOME=$home/list/home XDG_CONFIG_HOME=$home/list/home/.config XDG_DATA_HOME=$home/list/home/.local/share \
        XDG_CACHE_HOME=$home/list/home/.cache XDG_RUNTIME_DIR=$home/list/runtime QT_QPA_PLATFORM=xcb TZ=UTC \
        VANTLE_LIST_SHOT=$build/vantle-list.png xvfb-run -a -s "$screen" "$tests" \
        --gtest_filter='RowListViewInFrame.FrameShowsAGroupAndItsFocusRow' >"$home/list/stdout" 2>&1 ||
        { cat "$home/list/stdout" >&2; exit 1; }
    echo "screenshot.sh: $build/vantle-list.png"
else
    echo "screenshot.sh: $tests is not built: no vantle-list.png" >&2
fi
