#!/bin/sh
# Tries the built program as a new user would, on a virtual screen, and keeps
# what the screen showed as PNG files in the build folder:
#   vantle-datafolder.png  the first start asks where the data folder goes
#   vantle-main.png        the main window after the wizard's "Continue"
#   vantle-splash.png      the next start: the splash while the list loads
#   vantle-wizard.png      the set-up wizard's placeholder that follows it
#   vantle-subscription.png  against a private news server: the subscription
#                          dialog narrowed by typing, three newsgroups ticked
#   vantle-list.png        then the main window: the tree with the server's
#                          newsgroups and their counts, one of them open in
#                          the message list
#   vantle-pane.png        then the interest group "Owls" open: a message
#                          from that server, decoded with its UU attachment,
#                          selected in the list and shown in the message pane
#   vantle-reading.png     the same message opened from the list in a
#                          reading window
#   vantle-list-menu.png   the newsgroup popup menu opened by a right click
#                          over the filled newsgroup's rows
#   vantle-compose.png     a follow-up to that message in the composer: a line
#                          of it quoted with "q" and a typed line whose
#                          misspelt words are underlined
#   vantle-spelling.png    the composer's spelling check at the first of them
#   vantle-abook.png       the address book with three entries added in it
#   vantle-tutorial.png    a home with pictures posted to the server: the
#                          interest-group tutorial's first page, named
#   vantle-newsgroups.png  its newsgroups page narrowed by typing "pictures",
#                          the newsgroup selected
#   vantle-igdlg.png       the interest-group list with the new group
#   vantle-igprop.png      the group's property sheet opened with Modify
#   vantle-dashboard.png   the Gleanor dashboard while a run scans the server
#   vantle-rar-set.png     the offer to download a RAR set with one volume
#                          missing, drawn by its window test
#   vantle-msghead.png     the header dialog of a follow-up with an e-mail
#                          copy and two files, drawn by its window test
#   vantle-finished-jobs.png  the Download Queue with a complete, a repaired
#                          and a failed job under its queue, drawn by its
#                          window test
#   vantle-queue.png       a second home on the same server, reached through
#                          a relay that slows its replies: the Download Queue
#                          during a 40-part download, rows, speed chart and
#                          gauge moving
#   vantle-server-page-1.png, vantle-server-page-2.png  the server's properties
#                          opened from the tree during that download, the
#                          byte count on the second page
#   vantle-eventlog-page-1.png, vantle-eventlog-page-2.png  the Event Log
#                          during the download, its lines coming in and the
#                          relay's one cut connection in red
# The runs use a fresh home, so nothing of the user's own settings is read or
# changed. Not part of the test suite.
#
# Usage: tools/screenshot.sh [build folder]     (default: build)
# Needs xvfb-run (xvfb, xauth), xwd (x11-apps), xwininfo and xprop (x11-utils),
# xwdtopnm, ppmhist and pnmtopng (netpbm),
# and INN2 (inn2), run as root, for the private news server.
set -eu

build=${1:-build}
program=$build/Vantle
if [ ! -x "$program" ]; then
    echo "screenshot.sh: $program is not built" >&2
    exit 1
fi
for tool in xvfb-run xwd xwininfo xprop xwdtopnm ppmhist pnmtopng; do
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
# takes one picture for each name:TYPE:title given, in turn, then ends the
# program. A picture is taken once a window of that type (NORMAL, DIALOG or
# SPLASH, as the program names it to the window manager) and title is shown,
# a NORMAL one with no box or splash over it, and the screen has stopped
# changing; a window that does not come within a minute ends the run with an
# error rather than a blank picture.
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

# True when a window of type $1 titled $2 is shown; for a NORMAL window, only
# while no box or splash is shown as well.
shown() {
    found=1
    for id in $(xwininfo -root -tree | sed -n 's/^ *\(0x[0-9a-f]*\) ".*/\1/p'); do
        info=$(xwininfo -id "$id" 2>/dev/null) || continue
        case "$info" in *"Map State: IsViewable"*) ;; *) continue ;; esac
        type=$(xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null |
            sed -n 's/^[^=]*= _NET_WM_WINDOW_TYPE_\([A-Z]*\).*/\1/p')
        title=$(printf '%s\n' "$info" | sed -n 's/^xwininfo: Window id: 0x[0-9a-f]* "\(.*\)"$/\1/p')
        if [ "$type" = "$1" ] && [ "$title" = "$2" ]; then
            found=0
        elif [ "$1" = NORMAL ] && { [ "$type" = DIALOG ] || [ "$type" = SPLASH ]; }; then
            return 1
        fi
    done
    return $found
}

# The screen into $1 (PNM).
screen() { xwd -root -silent | xwdtopnm >"$1" 2>/dev/null; }

# Waits up to 60 s until the window of type $1 titled $2 is shown and two
# pictures of the screen a moment apart are equal and not of one colour; the
# picture is left in $run/now.pnm.
settled() {
    until=$(($(date +%s) + 60))
    last=$run/last.pnm
    now=$run/now.pnm
    : >"$last"
    while [ "$(date +%s)" -lt "$until" ]; do
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "screenshot.sh: the program ended before its $1 window \"$2\" was shown" >&2
            return 1
        fi
        if shown "$1" "$2"; then
            screen "$now"
            if cmp -s "$last" "$now" && [ "$(ppmhist -noheader "$now" | wc -l)" -gt 1 ]; then
                return 0
            fi
            mv -f "$now" "$last"
        else
            : >"$last"
        fi
        sleep 0.2
    done
    echo "screenshot.sh: no $1 window \"$2\" settled on the screen within 60 s" >&2
    return 1
}

status=0
for shot in "$@"; do
    name=${shot%%:*}
    rest=${shot#*:}
    if ! settled "${rest%%:*}" "${rest#*:}"; then
        status=1
        break
    fi
    pnmtopng <"$run/now.pnm" >"$build/$name"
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
exit $status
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
shoot fresh "vantle-datafolder.png:DIALOG:Vantle data folder"
# The box log takes every default without showing a box: the proposed data
# folder and the wizard placeholder's "Continue".
VANTLE_BOX_LOG=1 shoot user "vantle-main.png:NORMAL:Vantle"
# The same user starts again: the splash shows for at least three seconds,
# then the wizard's placeholder waits for an answer.
shoot user "vantle-splash.png:SPLASH:Vantle" "vantle-wizard.png:DIALOG:Vantle"
# A run against a private news server (tools/testpeers/testpeers.sh): the
# data folder names it through the configuration, the program fetches its
# list, the server's "Subscribe/Unsubscribe newsgroups" narrows the dialog by
# typing and subscribes three newsgroups, and one of them is filled and open.
peers=$(cd "$(dirname "$0")/testpeers" && pwd)
seed=$build/shell/seed_server
messages=$build/shell/seed_messages
for tool in "$seed" "$messages"; do
    if [ ! -x "$tool" ]; then
        echo "screenshot.sh: $tool is not built" >&2
        exit 1
    fi
done
if ! command -v uuenview >/dev/null 2>&1; then
    echo "screenshot.sh: uuenview is missing" >&2
    exit 1
fi
# The news server's own user must reach its folder: not under the private home.
inn=$(mktemp -d "${TMPDIR:-/tmp}/vantle-screenshot-inn-XXXXXX")
chmod 755 "$inn"
trap '"$peers/testpeers.sh" stop "$inn/state" >/dev/null 2>&1 || true; rm -rf "$home" "$inn"' EXIT INT TERM
"$peers/testpeers.sh" make-inn "$inn/news" >/dev/null
"$peers/testpeers.sh" start-inn "$inn/news" "$inn/state" >/dev/null ||
    { cat "$inn/state/peers.env" >&2; exit 1; }
port=$(sed -n 's/^INN_PORT=//p' "$inn/state/peers.env")
for group in vantle.binaries.pictures vantle.binaries.sounds vantle.discuss alt.test comp.lang.c misc.test; do
    INNCONF=$inn/news/etc/inn.conf /usr/lib/news/bin/ctlinnd -s newgroup "$group" y vantle
done
perl "$peers/nntp-post.pl" "$port" "" "" vantle.test.filled 5 >/dev/null
# A message with a UU attachment that uuenview makes, posted to a newsgroup
# of its own; seed_messages fetches it and decodes it into "Owls".
articles=$inn/articles
mkdir -p "$articles/files"
chmod 755 "$articles"
INNCONF=$inn/news/etc/inn.conf /usr/lib/news/bin/ctlinnd -s newgroup vantle.test.owls y vantle
printf '<p>Owls hoot at night.</p>\n' >"$articles/files/owls.html"
(cd "$articles/files" && uuenview -u owls.html) >"$articles/owls.uue" 2>/dev/null
{
    printf 'From: Ann <ann@example.com>\nNewsgroups: vantle.test.owls\nSubject: Owl talk\n\n'
    printf 'Hello all,\n\nthe owls were out again last night. Pictures and notes are on\n'
    printf 'http://owls.example/ and www.owls.example; write to mailto:ann@example.com.\n\n'
    printf '> Did anyone hear them?\n\nThe page with the notes is attached.\n\n'
    cat "$articles/owls.uue"
} >"$articles/owl-talk.art"
printf '%s\t%s\n' "$articles/owl-talk.art" "<owl-talk@vantle.invalid>" >"$articles/list"
perl "$peers/nntp-post.pl" --files "$port" "" "" "$articles/list" >/dev/null
run=$home/news
mkdir -p "$run/home" "$run/runtime"
chmod 700 "$run/runtime"
cat >"$run/script" <<EOF
set grab-folder $build
wait-ready 60000
answer 1
command 32775
wait-value newsgroup:vantle.discuss 1 60000
answer-subscription vantle. vantle.test.filled vantle.binaries.pictures vantle.discuss
tree-menu 2001 Local news
wait-value tree-text:vantle.test.filled "vantle.test.filled (0 unread, 0 total)" 30000
tree-select vantle.test.filled
tree-menu 3007 vantle.test.filled
wait-value group-messages:vantle.test.filled >=5 60000
wait-value tree-text:vantle.test.filled "vantle.test.filled (0 unread, 5 total)" 30000
wait-value list-rows 5 30000
grab vantle-list.png
list-menu Filled article 1 of 5
grab-menu vantle-list-menu.png
tree-select Owls
wait-value list-rows 1 20000
list-select Owl talk
wait-value pane-subject "Owl talk" 10000
wait-value tree-text:Owls "Owls (0 unread, 1 total)" 10000
grab vantle-pane.png
command 32900
wait-value reading-title "Owl talk" 10000
grab-reading vantle-reading.png
reading-close
wait-value reading-title (none) 10000
dialog CMsgHead
press 1
end-dialog
command 32905
edit-select CEditMsg/2 the owls were out again last night. Pictures and notes are on
keys CEditMsg/2 q
keys CEditMsg/1 The neigbours recieved the notes as well.\n
grab-window CEditMsg vantle-compose.png
answer-shown vantle-spelling 1500 2
window-command CEditMsg 33014
window-command CEditMsg 32807
dialog CAbook
dialog CAbEntry
type 1017 Ann Example
type 1035 ann@example.com
press OK
end-dialog
press 1224
dialog CAbEntry
type 1017 Bob Barnes
type 1035 bob@barn.example
press OK
end-dialog
press 1224
dialog CAbEntry
type 1017 Cleo Owlsley
type 1035 cleo@owls.example
press OK
end-dialog
press 1224
grab-window CAbook vantle-abook.png
press 1
end-dialog
command 32812
close
EOF
home_env() {
    env HOME="$run/home" XDG_CONFIG_HOME="$run/home/.config" XDG_DATA_HOME="$run/home/.local/share" \
        XDG_CACHE_HOME="$run/home/.cache" XDG_RUNTIME_DIR="$run/runtime" TZ=UTC "$@"
}
# Runs the program in the home on the step file "$run/script"; a step that
# timed out, or a script that did not finish, ends the run with its output.
run_script() {
    home_env QT_QPA_PLATFORM=xcb VANTLE_BOX_LOG=1 VANTLE_UI_SCRIPT="$run/script" \
        xvfb-run -a -s "$screen" "$program" 2>"$run/stderr" || true
    if grep -q "script: timed out" "$run/stderr" || ! grep -q "script: done" "$run/stderr"; then
        cat "$run/stderr" >&2
        exit 1
    fi
    grep "script: grab" "$run/stderr" | sed 's/^script: grab /screenshot.sh: /'
}
home_env "$seed" "$run/home/Vantle" 127.0.0.1 "$port" "Local news"
home_env "$messages" "$port" Owls "<owl-talk@vantle.invalid>"
run_script
# Interest groups, on a home of their own on the same server: two pictures
# and an archive posted by uuenview to vantle.binaries.pictures; "Interests"
# starts the tutorial, whose newsgroups page is narrowed by typing; the group
# list and the group's properties follow, then the dashboard while a run scans.
pictures=$inn/pictures
mkdir -p "$pictures/files" "$pictures/capture"
chmod 755 "$pictures"
ppmmake '#c83030' 320 200 | pnmtojpeg >"$pictures/files/red.jpg"
ppmmake '#3040d0' 320 200 | pnmtojpeg >"$pictures/files/blue.jpg"
head -c 9000 /dev/urandom >"$pictures/files/pack.zip"
cat >"$pictures/inews.sh" <<'EOF'
#!/bin/sh
n=$(cat "$CAPTURE_INTO/next" 2>/dev/null || echo 0)
echo $((n + 1)) >"$CAPTURE_INTO/next"
cat >"$CAPTURE_INTO/$(printf %05d "$n").art"
EOF
chmod +x "$pictures/inews.sh"
for file in red.jpg blue.jpg pack.zip; do
    (cd "$pictures/files" && CAPTURE_INTO=$pictures/capture INEWS=$pictures/inews.sh \
        uuenview -y -200 -p vantle.binaries.pictures -f 'Ann <ann@example.com>' -s "$file" "$file") \
        >/dev/null 2>&1
done
n=0
for article in "$pictures"/capture/*.art; do
    n=$((n + 1))
    printf '%s\t<picture.%d@vantle.invalid>\n' "$article" "$n"
done >"$pictures/list"
perl "$peers/nntp-post.pl" --files "$port" "" "" "$pictures/list" >/dev/null
run=$home/interest
mkdir -p "$run/home" "$run/runtime"
chmod 700 "$run/runtime"
cat >"$run/script" <<EOF
set grab-folder $build
wait-ready 60000
answer 1
command 32775
wait-value newsgroup:vantle.binaries.pictures 1 60000
dialog CIgIntro
type 1017 Pictures
grab-window CIgIntro vantle-tutorial.png
wizard next
tick 2135
wizard next
tick 1117
tick 1615
type 1616 JPG
wizard next
wizard next
wait-value sheet-page 166 5000
type 1130 pictures
wait-value rows:100 1 10000
pick 100 vantle.binaries.pictures
press 1131
grab-window CIgIntro vantle-newsgroups.png
wizard next
wizard finish
end-dialog
command 32771
dialog IGDlg
grab-window IGDlg vantle-igdlg.png
dialog IGProp
grab-window IGProp vantle-igprop.png
wizard cancel
end-dialog
press 1012
press 2
end-dialog
command 32771
command 32873
command 32872
wait-value dashboard "Vantle Automated Message Scanning Status and Control | Status for Local news" 60000
grab-window CDash2 vantle-dashboard.png
wait-value group-file:Pictures/blue.jpg 1 120000
close
EOF
home_env "$seed" "$run/home/Vantle" 127.0.0.1 "$port" "Local news"
run_script
# A download to watch: a 40-part yEnc post of about 20 MB in a newsgroup of
# its own, read through a relay that sends the server's replies at about
# 1 MB/s a connection and cuts one connection once, after 12 MB in all, so
# that the event log has an error to show.
INNCONF=$inn/news/etc/inn.conf /usr/lib/news/bin/ctlinnd -s newgroup vantle.binaries.films y vantle
films=$inn/films
mkdir -p "$films/files" "$films/capture"
chmod 755 "$films"
head -c 20200000 /dev/urandom >"$films/files/film.bin"
cat >"$films/inews.sh" <<'EOF'
#!/bin/sh
n=$(cat "$CAPTURE_INTO/next" 2>/dev/null || echo 0)
echo $((n + 1)) >"$CAPTURE_INTO/next"
cat >"$CAPTURE_INTO/$(printf %05d "$n").art"
EOF
chmod +x "$films/inews.sh"
(cd "$films/files" && CAPTURE_INTO=$films/capture INEWS=$films/inews.sh \
    uuenview -y -4000 -p vantle.binaries.films -f 'Ann <ann@example.com>' -s 'Holiday film' film.bin) \
    >/dev/null 2>&1
n=0
for article in "$films"/capture/*.art; do
    n=$((n + 1))
    printf '%s\t<film.%d@vantle.invalid>\n' "$article" "$n"
done >"$films/list"
perl "$peers/nntp-post.pl" --files "$port" "" "" "$films/list" >/dev/null
cat >"$films/relay.py" <<'EOF'
import os, socket, sys, threading, time

target, portfile = int(sys.argv[1]), sys.argv[2]
rate, cut_after = 1000000, 12000000
cut = threading.Lock()
cut_done = []
total = [0]


def pipe(source, sink, slow):
    sent, start = 0, time.monotonic()
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            if slow:
                sent += len(data)
                ahead = sent / rate - (time.monotonic() - start)
                if ahead > 0:
                    time.sleep(ahead)
                with cut:
                    total[0] += len(data)
                    if total[0] >= cut_after and not cut_done:
                        cut_done.append(1)
                        break
            sink.sendall(data)
    except OSError:
        pass
    for s in (source, sink):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(16)
with open(portfile + ".tmp", "w") as f:
    f.write(str(listener.getsockname()[1]))
os.rename(portfile + ".tmp", portfile)
while True:
    client, _ = listener.accept()
    server = socket.create_connection(("127.0.0.1", target))
    threading.Thread(target=pipe, args=(client, server, False), daemon=True).start()
    threading.Thread(target=pipe, args=(server, client, True), daemon=True).start()
EOF
python3 "$films/relay.py" "$port" "$films/port" &
relay=$!
trap 'kill "$relay" 2>/dev/null || true; "$peers/testpeers.sh" stop "$inn/state" >/dev/null 2>&1 || true; rm -rf "$home" "$inn"' EXIT INT TERM
for _ in $(seq 100); do
    [ -s "$films/port" ] && break
    sleep 0.1
done
slow=$(cat "$films/port")
# The tree shows the server while the parts are joined: the background
# combiner leaves a group alone while the message list shows it.
run=$home/queue
mkdir -p "$run/home" "$run/runtime"
chmod 700 "$run/runtime"
cat >"$run/script" <<EOF
set event-file $run/events.log
wait-ready 60000
answer 1
command 32775
wait-value newsgroup:vantle.binaries.films 1 60000
answer-subscription vantle.binaries. vantle.binaries.films
tree-menu 2001 Local news
wait-value tree-text:vantle.binaries.films "vantle.binaries.films (0 unread, 0 total)" 30000
set grab-folder $build
tree-select vantle.binaries.films
tree-menu 3007 vantle.binaries.films
wait-value group-messages:vantle.binaries.films 40 60000
tree-select Local news
wait-value tree-text:vantle.binaries.films "vantle.binaries.films (0 unread, 1 total)" 120000
tree-select vantle.binaries.films
wait-value list-rows 1 30000
list-command 3116
command 33040
wait-value queue-rows 1 10000
wait-value bytes-read >=5000000 60000
answer-shown vantle-server 1500 1
tree-menu 2004 Local news
wait-value bytes-read >=9000000 60000
grab-queue vantle-queue.png
wait-value bytes-read >=12500000 60000
answer-shown vantle-eventlog 1000 1
command 32779
wait-value queue-rows 0 120000
close
EOF
home_env "$seed" "$run/home/Vantle" 127.0.0.1 "$slow" "Local news"
run_script
# The RAR set offer, drawn on the same kind of screen by its window test.
tests=$build/ui/vantle_ui_tests
if [ -x "$tests" ]; then
    xvfb-run -a -s "$screen" env QT_QPA_PLATFORM=xcb TZ=UTC "$tests" --gtest_filter=FileSetDialogs.RarSetPicture \
        >"$run/rar-set.log" 2>&1 || { cat "$run/rar-set.log" >&2; exit 1; }
    echo "screenshot.sh: vantle-rar-set.png"
    xvfb-run -a -s "$screen" env QT_QPA_PLATFORM=xcb TZ=UTC "$tests" --gtest_filter=CMsgHeadTest.Picture \
        >"$run/msghead.log" 2>&1 || { cat "$run/msghead.log" >&2; exit 1; }
    echo "screenshot.sh: vantle-msghead.png"
    xvfb-run -a -s "$screen" env QT_QPA_PLATFORM=xcb TZ=UTC "$tests" --gtest_filter=JobNoticesTest.Picture \
        >"$run/finished-jobs.log" 2>&1 || { cat "$run/finished-jobs.log" >&2; exit 1; }
    echo "screenshot.sh: vantle-finished-jobs.png"
fi
