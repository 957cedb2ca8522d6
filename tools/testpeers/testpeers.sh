#!/usr/bin/env bash
# Starts and stops the real servers the transfer tests connect to, all on
# 127.0.0.1 with free ports above 1024, in a fresh temporary folder:
#   INN, INNAUTH         two private INN2 news servers (the second admits only
#                        after AUTHINFO, checked by ckpasswd)
#   MICROSOCKS(AUTH)     microsocks without and with -u/-P
#   DANTE                dante-server, SOCKS 4 and 5, with one block rule
#   SOCKS4A              an IO::Socket::Socks peer (SOCKS 4, 4A and 5)
#   TLS*                 stunnel in front of INN: valid chain, wrong host name,
#                        expired, self-signed; certificates from a test CA made now
#   TLSAUTH              stunnel with the valid chain in front of INNAUTH
#   SMTP*                aiosmtpd servers (smtp-peer.py, Debian's python3), one
#                        process per variant: SMTP (AUTH LOGIN, PLAIN and
#                        CRAM-MD5 on the plain link), SMTPLOGINPLAIN (LOGIN and
#                        PLAIN only), SMTPUNKNOWNAUTH (a mechanism no client
#                        knows), SMTPNOAUTH, SMTPSTARTTLS (AUTH and mail only
#                        after STARTTLS; twins with the wrong-name, expired and
#                        self-signed certificates), SMTPTLS (implicit TLS)
#   SMTPTLS{WRONGNAME,EXPIRED,SELFSIGNED}  stunnel in front of SMTP
#   POP*                 dovecot (POP3) run as root on its own folder:
#                        POP (STLS offered) and POPTLS (implicit) of one
#                        instance with the valid chain; POPWRONGNAME and
#                        POPTLSWRONGNAME of a second one with the wrong-name
#                        certificate; POPEXPIRED and POPSELFSIGNED (STLS) of
#                        two more
#   POPTLS{EXPIRED,SELFSIGNED}             stunnel in front of POP
#
# Both news servers withdraw an article on a plain cancel control message:
# INN 2.7 processes cancels by its "docancels" setting, whose default
# ("require-auth" when built with Cancel-Lock, as Debian's is) withdraws only
# articles that carry a Cancel-Lock; the package's inn-secrets.conf has no
# secrets, so nnrpd adds none, and "docancels: auth" then withdraws them.
#
# Usage:
#   testpeers.sh start STATE          starts the set, writes STATE/peers.env
#   testpeers.sh stop STATE           stops every process the start recorded
#   testpeers.sh down STATE NAME      stops one news server of the set (NAME is
#                                     INN or INNAUTH): its innd and every reader
#                                     it started; the rest of the set runs on
#   testpeers.sh restart STATE NAME   starts that news server again on its
#                                     folder, articles and port (stopping it
#                                     first when it still runs); exits non-zero
#                                     when it does not listen again
#   testpeers.sh make-inn DIR         writes a private INN folder in DIR (kept
#                                     as it is when DIR already holds one);
#                                     for data sets that outlive a run
#   testpeers.sh start-inn DIR STATE  starts the INN of DIR on a free port;
#                                     STATE/peers.env gets INN_PORT, INN_CONF,
#                                     INN_DIR; "stop STATE" stops it, DIR stays
#
# peers.env holds NAME_PORT=port for each peer that answered, NAME_ERROR=why
# for each that did not, and ROOT, CA_FILE, INN_CONF, INN_DIR, ... A peer that
# fails leaves the others running: the tests that need it decide what to do.
# Every process is started in a session of its own and stopped by its recorded
# process id and group, never by name. STATE's pids file holds a line
# "KIND PID:START [CONF]" for each, START being the process's start time (field
# 22 of /proc/PID/stat): a process id is reused once its process has gone, and
# only a live process with the recorded start time is signalled. A line
# without ":START" (written by an older copy of this script) is trusted only
# for a process that started before the file was last written.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
newsbin=/usr/lib/news/bin

usage() {
    echo "usage: $0 start|stop STATE | down|restart STATE INN|INNAUTH | make-inn DIR | start-inn DIR STATE" >&2
    exit 2
}
mode=${1:-}
state=${2:-}
if [ -z "$mode" ] || [ -z "$state" ]; then
    usage
fi

# Starts choose free ports from the kernel, release them and then start the
# servers on them. Two starts at once (the shared set and a test's own) could
# be handed the same ports, so starts take turns on a machine-wide lock. The
# servers do not inherit it (-o): it ends with this script.
if { [ "$mode" = start ] || [ "$mode" = start-inn ]; } && [ -z "${VANTLE_PEERS_LOCKED:-}" ]; then
    VANTLE_PEERS_LOCKED=1 exec flock -o -w 600 "${TMPDIR:-/tmp}/vantle-testpeers.lock" "$0" "$@"
fi

# Waits up to $2 tenths of a second until 127.0.0.1:$1 accepts a connection.
wait_port() {
    local port=$1 tries=${2:-100}
    for _ in $(seq 1 "$tries"); do
        if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# True when process $2 holds the listening socket of 127.0.0.1:$1 (without ss,
# whoever listens counts).
listened_by() {
    command -v ss >/dev/null || return 0
    ss -tlnpH "( sport = :$1 )" 2>/dev/null | grep -q "pid=$2,"
}

# The last lines of a log, on one line, for a NAME_ERROR value.
log_tail() { [ -f "$1" ] && tail -n 3 "$1" | tr '\n' ' ' | tr -d '\r'; }
# Why the innd of folder $1 is not listening: the last lines of its output and
# of its error logs (innd writes a port it cannot bind into log/errlog).
inn_log_tail() { echo "$(log_tail "$1/log/innd.out") $(log_tail "$1/log/errlog") $(log_tail "$1/log/news.err")"; }

# Starts "$@" in a session of its own with its output in $log; sets $started.
spawn() {
    local log=$1
    shift
    setsid "$@" </dev/null >>"$log" 2>&1 &
    started=$!
}

# The start time of process $1 in clock ticks since boot; fails when there is
# no such process or it has ended (a zombie, waiting for its parent). The
# command name (field 2) may hold spaces and parentheses, so the fields are
# counted after its last ')': field 3 comes first there, field 22 twentieth.
process_start() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    set -- ${stat##*)}
    [ $# -ge 20 ] && [ "$1" != Z ] || return 1
    echo "${20}"
}

# A pids file entry for process $1: "PID:START", or "PID:exited" when it has
# already gone (no live process ever matches that).
pid_entry() {
    local start
    start=$(process_start "$1") || start=exited
    echo "$1:$start"
}
record() { echo "$1 $(pid_entry "$2") ${3:-}" >>"$root/pids"; }

# ---------------------------------------------------------------- INN

# write_inn DIR PORT AUTH [METHOD]: METHOD is the storage method, tradspool
# unless named (the benchmarks write articles straight into tradspool's tree).
write_inn() {
    local dir=$1 port=$2 auth=$3 method=${4:-tradspool}
    mkdir -p "$dir"/{etc,db,run,log,tmp,http,spool/articles,spool/overview,spool/incoming,spool/outgoing,spool/archive}
    cp -a /etc/news/. "$dir/etc/"
    local conf=$dir/etc/inn.conf
    # Our values replace the package's lines for the same keys.
    local keys="pathetc pathdb pathrun pathlog pathspool patharticles pathoverview pathincoming pathoutgoing
patharchive pathtmp pathhttp port bindaddress bindaddress6 domain pathhost ovmethod hismethod server
maxartsize localmaxartsize artcutoff nnrpdpostport maxconnections nnrpdloadlimit doinnwatch docancels"
    local pattern
    pattern=$(echo $keys | sed 's/ /|/g')
    grep -vE "^($pattern):" /etc/news/inn.conf >"$conf"
    cat >>"$conf" <<EOF
pathetc: $dir/etc
pathdb: $dir/db
pathrun: $dir/run
pathlog: $dir/log
pathspool: $dir/spool
patharticles: $dir/spool/articles
pathoverview: $dir/spool/overview
pathincoming: $dir/spool/incoming
pathoutgoing: $dir/spool/outgoing
patharchive: $dir/spool/archive
pathtmp: $dir/tmp
pathhttp: $dir/http
port: $port
bindaddress: 127.0.0.1
bindaddress6: none
domain: localdomain
pathhost: vantle.test
ovmethod: tradindexed
hismethod: hisv6
server: 127.0.0.1
maxartsize: 0
localmaxartsize: 0
artcutoff: 0
nnrpdpostport: $port
maxconnections: 500
nnrpdloadlimit: 0
doinnwatch: false
docancels: auth
EOF
    cat >"$dir/etc/storage.conf" <<EOF
method $method {
    newsgroups: *
    class: 0
}
EOF
    # 127.0.0.2 is never used by the tests, so 127.0.0.1 reaches nnrpd directly.
    cat >"$dir/etc/incoming.conf" <<EOF
peer ME {
    hostname: "127.0.0.2"
}
EOF
    printf 'ME:*,!junk,!control*::\n' >"$dir/etc/newsfeeds"
    # No Cancel-Lock secrets: posts carry no Cancel-Lock, whatever the machine's file holds.
    printf 'cancels {\n    canlockuser: [ ]\n    canlockadmin: [ ]\n}\n' >"$dir/etc/inn-secrets.conf"
    if [ "$auth" = 1 ]; then
        printf '%s:%s\n' vantle "$(openssl passwd -6 news-secret-7)" >"$dir/etc/newsusers"
        cat >"$dir/etc/readers.conf" <<EOF
auth "password" {
    auth: "ckpasswd -f $dir/etc/newsusers"
}
access "users" {
    users: "*"
    newsgroups: "*"
    access: RPA
}
EOF
    else
        cat >"$dir/etc/readers.conf" <<EOF
auth "local" {
    hosts: "localhost, 127.0.0.1, ::1"
    default: "<localhost>"
}
access "local" {
    users: "<localhost>"
    newsgroups: "*"
    access: RPA
}
EOF
    fi
    cat >"$dir/db/active" <<EOF
control 0000000000 0000000001 n
control.cancel 0000000000 0000000001 n
junk 0000000000 0000000001 n
vantle.test.filled 0000000000 0000000001 y
vantle.test.post 0000000000 0000000001 y
EOF
    : >"$dir/db/active.times"
    : >"$dir/db/newsgroups"
    : >"$dir/db/history"
    chown -R news:news "$dir"
    (cd "$dir/db" && su -s /bin/sh news -c "INNCONF='$conf' $newsbin/makedbz -i -o" >>"$dir/log/setup.log" 2>&1)
    for f in "$dir"/db/history.n.*; do
        [ -e "$f" ] && mv -f "$f" "${f/history.n./history.}"
    done
    chown -R news:news "$dir"
}

# ---------------------------------------------------------------- stopping

# What has become of the process of entry $1 ("PID:START", or a bare PID whose
# start is unknown, then checked against the time file $2 was last written):
# prints "ours" (it still runs), "gone" (no process has that id) or "other"
# (the id now belongs to another process).
process_state() {
    local pid=${1%%:*} want="" start
    case "$1" in *:*) want=${1#*:} ;; esac
    start=$(process_start "$pid") || { echo gone; return 0; }
    if [ -n "$want" ]; then
        [ "$start" = "$want" ] && echo ours || echo other
        return 0
    fi
    # No recorded start: ours only if it started before the file was last
    # written (a second of slack for the rounding of both times).
    local btime ticks written
    btime=$(awk '$1 == "btime" { print $2 }' /proc/stat)
    ticks=$(getconf CLK_TCK)
    written=$(stat -c %Y "${2:-/nonexistent}" 2>/dev/null) || { echo other; return 0; }
    if [ $((btime + start / ticks)) -le $((written + 1)) ]; then echo ours; else echo other; fi
}

# True while the process of entry $1 (file $2, see process_state) runs.
process_runs() { [ "$(process_state "$1" "${2:-}")" = ours ]; }

# Sends signal $2 to the process group led by the process of entry $1 (file
# $3). The kernel keeps a process id taken while any process of its group is
# left, so when the id belongs to another process now, the group has ended
# with its leader and nothing is sent (the status is then 1, as kill's is
# for a group that has ended).
signal_group() {
    [ "$(process_state "$1" "${3:-}")" = other ] && return 1
    kill "-$2" -- "-${1%%:*}" 2>/dev/null
}

# Ends one recorded process (entry $1, file $2, see process_state) and its
# group: a polite signal, then a hard one.
end_process() {
    local entry=$1 file=${2:-} pid=${1%%:*} state
    [ -n "$pid" ] || return 0
    state=$(process_state "$entry" "$file")
    case "$state" in
    other) return 0 ;;
    gone)
        # Children it left in its group (nnrpd, dante's workers) may remain.
        kill -TERM -- "-$pid" 2>/dev/null
        return 0
        ;;
    esac
    kill -TERM "$pid" 2>/dev/null
    for _ in $(seq 1 30); do
        process_runs "$entry" "$file" || break
        sleep 0.1
    done
    process_runs "$entry" "$file" && kill -KILL "$pid" 2>/dev/null
    # The group holds children the daemon started (nnrpd, dante's workers).
    signal_group "$entry" TERM "$file"
    sleep 0.1
    signal_group "$entry" KILL "$file"
    return 0
}

stop_set() {
    local env=$1/peers.env root=""
    [ -f "$env" ] || return 0
    root=$(sed -n 's/^ROOT=//p' "$env")
    if [ -n "$root" ] && [ -f "$root/pids" ]; then
        # The processes end side by side; each one's stop waits a few seconds at most.
        while read -r kind entry conf; do
            (
                if [ "$kind" = dovecot ] && [ -n "$conf" ]; then
                    timeout 10 doveadm -c "$conf" stop >/dev/null 2>&1
                    for _ in $(seq 1 50); do
                        process_runs "$entry" "$root/pids" || break
                        sleep 0.1
                    done
                fi
                if [ "$kind" = inn ] && [ -n "$conf" ]; then
                    # innd ends cleanly on ctlinnd; a signal alone may leave it running.
                    INNCONF=$conf timeout 10 "$newsbin/ctlinnd" -t 5 shutdown "tests done" >/dev/null 2>&1
                    for _ in $(seq 1 50); do
                        process_runs "$entry" "$root/pids" || break
                        sleep 0.1
                    done
                fi
                end_process "$entry" "$root/pids"
            ) &
        done <"$root/pids"
        wait
    fi
    rm -f "$env"
    if [ -n "$root" ] && [ -d "$root" ] && [ -z "${VANTLE_KEEP_PEERS:-}" ]; then
        case "$root" in
        */vantle-peers.*) rm -rf "$root" ;;
        esac
    fi
}


# ---------------------------------------------------------------- one server

# The value of KEY in STATE/peers.env.
env_value() { sed -n "s/^$2=//p" "$1/peers.env" 2>/dev/null | head -n 1; }

# Stops the innd of an inn.conf whose pids file entry is $2 (may be empty;
# file $3, see process_state), and the readers in its process group.
stop_inn() {
    local conf=$1 entry=$2 file=${3:-}
    INNCONF=$conf timeout 10 "$newsbin/ctlinnd" -t 5 shutdown "stopped by a test" >/dev/null 2>&1
    if [ -n "$entry" ]; then
        for _ in $(seq 1 50); do
            process_runs "$entry" "$file" || break
            sleep 0.1
        done
        end_process "$entry" "$file"
        # Readers (nnrpd) stay in innd's group after it has gone; the stop
        # ends when none is left, so no client reaches an old reader.
        signal_group "$entry" KILL "$file"
        for _ in $(seq 1 50); do
            signal_group "$entry" 0 "$file" || break
            sleep 0.1
        done
    fi
    return 0
}

# The recorded entry ("PID:START" or a bare PID) of the innd of an inn.conf in
# a pids file.
inn_pid() { awk -v conf="$2" '$1 == "inn" && $3 == conf { pid = $2 } END { print pid }' "$1"; }

# Starts innd for an inn.conf, records it in the pids file (replacing the
# line of an earlier innd of that conf) and waits for its port.
run_inn() {
    local conf=$1 dir=$2 port=$3 pids=$4
    spawn "$dir/log/innd.out" env INNCONF="$conf" "$newsbin/innd" -f
    if [ -f "$pids" ]; then
        awk -v conf="$conf" '!($1 == "inn" && $3 == conf)' "$pids" >"$pids.tmp" && mv -f "$pids.tmp" "$pids"
    fi
    local entry
    entry=$(pid_entry "$started")
    echo "inn $entry $conf" >>"$pids"
    # Up to 15 s. An innd that has ended (a port it could not bind) will not
    # listen, and a port that answers may have been taken by another program.
    for _ in $(seq 1 150); do
        process_runs "$entry" "$pids" || return 1
        wait_port "$port" 1 && listened_by "$port" "${entry%%:*}" && return 0
    done
    return 1
}

case "$mode" in
down | restart)
    name=${3:-}
    [ "$name" = INN ] || [ "$name" = INNAUTH ] || usage
    root=$(env_value "$state" ROOT)
    conf=$(env_value "$state" "${name}_CONF")
    dir=$(env_value "$state" "${name}_DIR")
    port=$(env_value "$state" "${name}_PORT")
    if [ -z "$root" ] || [ -z "$conf" ] || [ -z "$port" ]; then
        echo "$state/peers.env names no running $name" >&2
        exit 1
    fi
    stop_inn "$conf" "$(inn_pid "$root/pids" "$conf")" "$root/pids"
    [ "$mode" = down ] && exit 0
    if run_inn "$conf" "$dir" "$port" "$root/pids"; then
        exit 0
    fi
    echo "innd did not listen on $port again: $(inn_log_tail "$dir")" >&2
    exit 1
    ;;
make-inn)
    dir=$state
    if [ ! -f "$dir/etc/inn.conf" ]; then
        write_inn "$dir" 119 0 || exit 1
    fi
    exit 0
    ;;
start-inn)
    dir=$state
    state=${3:-}
    [ -n "$state" ] || usage
    conf=$dir/etc/inn.conf
    [ -f "$conf" ] || { echo "$dir holds no INN folder (make-inn first)" >&2; exit 1; }
    mkdir -p "$state"
    stop_set "$state"
    # An innd left running on this folder by an interrupted run goes first.
    if [ -s "$dir/run/innd.pid" ]; then
        stop_inn "$conf" ""
        # Its pid file has no start time: only a process that started before
        # the file was written can be that innd.
        old=$(tr -d ' \n' <"$dir/run/innd.pid")
        [ -n "$old" ] && process_runs "$old" "$dir/run/innd.pid" && end_process "$old" "$dir/run/innd.pid"
    fi
    : >"$state/pids"
    {
        echo "ROOT=$state"
        echo "INN_CONF=$conf"
        echo "INN_DIR=$dir"
    } >"$state/peers.env"
    # The port is free when the kernel hands it out, but another program may
    # take it before innd binds it, and a busy machine may keep innd from
    # listening in time: either way one more try, on a fresh port. Any other
    # failure (innd ended for a reason of its own) is reported at once.
    for attempt in 1 2; do
        port=$(perl -MIO::Socket::INET -e 'print IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 0, Listen => 1)->sockport')
        sed -i -E "s/^(port|nnrpdpostport): .*/\1: $port/" "$conf"
        chown news:news "$conf"
        errlog_lines=$(cat "$dir/log/errlog" 2>/dev/null | wc -l)
        if run_inn "$conf" "$dir" "$port" "$state/pids"; then
            echo "INN_PORT=$port" >>"$state/peers.env"
            exit 0
        fi
        why="innd did not listen on $port: $(inn_log_tail "$dir")"
        entry=$(inn_pid "$state/pids" "$conf")
        transient=0
        if process_runs "$entry" "$state/pids"; then
            transient=1
        elif tail -n +$((errlog_lines + 1)) "$dir/log/errlog" 2>/dev/null | grep -q "Address already in use"; then
            transient=1
        fi
        stop_inn "$conf" "$entry" "$state/pids"
        [ $transient = 1 ] && [ $attempt = 1 ] || break
        echo "start-inn: $why; trying once more on another port" >&2
    done
    echo "INN_ERROR=$why" >>"$state/peers.env"
    exit 1
    ;;
stop)
    stop_set "$state"
    exit 0
    ;;
start) ;;
*) usage ;;
esac

# ---------------------------------------------------------------- starting

mkdir -p "$state"
# A set left by an interrupted run goes first.
stop_set "$state"

root=$(mktemp -d "${TMPDIR:-/tmp}/vantle-peers.XXXXXX") || exit 1
chmod 755 "$root"
env_tmp=$state/peers.env.tmp
: >"$env_tmp"
: >"$root/pids"
note() { printf '%s=%s\n' "$1" "$2" >>"$env_tmp"; }
note ROOT "$root"

# The peers.env is written even when this script is killed half-way, so a
# later stop finds what did start.
finish() { mv -f "$env_tmp" "$state/peers.env"; }
trap finish EXIT

# Free ports from the kernel: bind all at once, so no two are equal.
mail_names="SMTP SMTPLOGINPLAIN SMTPUNKNOWNAUTH SMTPNOAUTH SMTPSTARTTLS SMTPSTARTTLSWRONGNAME SMTPSTARTTLSEXPIRED
SMTPSTARTTLSSELFSIGNED SMTPTLS SMTPTLSWRONGNAME SMTPTLSEXPIRED SMTPTLSSELFSIGNED POP POPTLS POPWRONGNAME
POPTLSWRONGNAME POPEXPIRED POPSELFSIGNED POPTLSEXPIRED POPTLSSELFSIGNED"
port_count=$((11 + $(echo $mail_names | wc -w)))
mapfile -t ports < <(perl -MIO::Socket::INET -e '
    my @s = map { IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 0, Listen => 1, ReuseAddr => 1) or die } 1..$ARGV[0];
    print $_->sockport, "\n" for @s;' "$port_count")
if [ "${#ports[@]}" -ne "$port_count" ]; then
    for name in INN INNAUTH MICROSOCKS MICROSOCKSAUTH DANTE SOCKS4A TLSVALID TLSWRONGNAME TLSEXPIRED TLSSELFSIGNED \
        TLSAUTH $mail_names; do
        note "${name}_ERROR" "no free ports"
    done
    exit 0
fi
port_inn=${ports[0]} port_innauth=${ports[1]} port_ms=${ports[2]} port_msauth=${ports[3]}
port_dante=${ports[4]} port_s4a=${ports[5]} port_tls=${ports[6]} port_tlswrong=${ports[7]}
port_tlsexpired=${ports[8]} port_tlsself=${ports[9]} port_tlsauth=${ports[10]}
declare -A mail_port
i=11
for name in $mail_names; do
    mail_port[$name]=${ports[$i]}
    i=$((i + 1))
done

# ---------------------------------------------------------------- certificates

make_certificates() {
    local t=$1
    mkdir -p "$t/newcerts"
    : >"$t/index.txt"
    echo 1000 >"$t/serial"
    local ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
    openssl req -x509 "${ec[@]}" -keyout "$t/ca.key" -out "$t/ca.pem" -days 30 -subj "/CN=Vantle Test CA" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" || return 1
    cat >"$t/ca.cnf" <<EOF
[ ca ]
default_ca = testca
[ testca ]
database = $t/index.txt
new_certs_dir = $t/newcerts
certificate = $t/ca.pem
private_key = $t/ca.key
serial = $t/serial
default_md = sha256
policy = anything
unique_subject = no
[ anything ]
commonName = supplied
EOF
    printf 'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost,IP:127.0.0.1\n' >"$t/local.ext"
    printf 'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:wrong.invalid\n' >"$t/wrong.ext"
    local n
    for n in valid wrong expired; do
        local cn=localhost
        [ $n = wrong ] && cn=wrong.invalid
        openssl req -new "${ec[@]}" -keyout "$t/$n.key" -out "$t/$n.csr" -subj "/CN=$cn" || return 1
    done
    openssl x509 -req -in "$t/valid.csr" -CA "$t/ca.pem" -CAkey "$t/ca.key" -CAcreateserial -days 30 \
        -extfile "$t/local.ext" -out "$t/valid.pem" || return 1
    openssl x509 -req -in "$t/wrong.csr" -CA "$t/ca.pem" -CAkey "$t/ca.key" -CAcreateserial -days 30 \
        -extfile "$t/wrong.ext" -out "$t/wrong.pem" || return 1
    openssl ca -batch -notext -config "$t/ca.cnf" -startdate 20200101000000Z -enddate 20200201000000Z \
        -extfile "$t/local.ext" -in "$t/expired.csr" -out "$t/expired.pem" || return 1
    openssl req -x509 "${ec[@]}" -keyout "$t/self.key" -out "$t/self.pem" -days 30 -subj "/CN=localhost" \
        -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" || return 1
}
t=$root/tls
mkdir -p "$t"
certs_ok=0
certs_error=""
if ! command -v openssl >/dev/null; then
    certs_error="openssl is not installed"
elif ! make_certificates "$t" >"$t/openssl.log" 2>&1; then
    certs_error="openssl could not make the test certificates: $(log_tail "$t/openssl.log")"
else
    certs_ok=1
    note CA_FILE "$t/ca.pem"
    cat >"$t/stunnel.conf" <<EOF
foreground = no
pid = $t/stunnel.pid
output = $t/stunnel.log
debug = 5
EOF
fi
stunnel_pairs=()

# ---------------------------------------------------------------- mail

# The mail servers start first and are waited for last: they come up while the
# news servers start.
declare -A mail_pid mail_log
mail_user=vantle
mail_user_tls=vantle-tls
mail_user_stls=vantle-stls
mail_password=mail-secret-5

# One aiosmtpd server: NAME VARIANT [CERTIFICATE]. NAME_DIR holds its mails.
start_smtp() {
    local name=$1 variant=$2 cert=${3:-}
    local dir=$root/smtp/$name
    mkdir -p "$dir"
    local args=(--variant "$variant" --port "${mail_port[$name]}" --folder "$dir" --user "$mail_user"
        --password "$mail_password")
    if [ -n "$cert" ]; then
        if [ $certs_ok != 1 ]; then
            note "${name}_ERROR" "$certs_error"
            return
        fi
        args+=(--cert "$t/$cert.pem" --key "$t/$cert.key")
    fi
    spawn "$dir/peer.log" /usr/bin/python3 "$here/smtp-peer.py" "${args[@]}"
    record smtp "$started"
    mail_pid[$name]=$started
    mail_log[$name]=$dir/peer.log
    note "${name}_DIR" "$dir"
}

smtp_names="SMTP SMTPLOGINPLAIN SMTPUNKNOWNAUTH SMTPNOAUTH SMTPSTARTTLS SMTPSTARTTLSWRONGNAME SMTPSTARTTLSEXPIRED
SMTPSTARTTLSSELFSIGNED SMTPTLS"
if [ ! -x /usr/bin/python3 ] || ! /usr/bin/python3 -c 'import aiosmtpd' 2>/dev/null; then
    for name in $smtp_names; do note "${name}_ERROR" "python3-aiosmtpd is not installed"; done
else
    start_smtp SMTP auth
    start_smtp SMTPLOGINPLAIN loginplain
    start_smtp SMTPUNKNOWNAUTH unknownauth
    start_smtp SMTPNOAUTH noauth
    start_smtp SMTPSTARTTLS starttls valid
    start_smtp SMTPSTARTTLSWRONGNAME starttls wrong
    start_smtp SMTPSTARTTLSEXPIRED starttls expired
    start_smtp SMTPSTARTTLSSELFSIGNED starttls self
    start_smtp SMTPTLS tls valid
fi

# One dovecot POP3 server run as root on its own folder: NAME (its listener
# offering STLS) [TLSNAME (its implicit TLS listener)] CERTIFICATE. Mail for
# the one user goes to NAME_MAILDIR/new; its log (NAME_LOG) ends each login
# line with "TLS" when the session was encrypted.
start_pop() {
    local name=$1 tlsname=$2 cert=$3
    local dir=$root/pop/$name
    if [ $certs_ok != 1 ]; then
        note "${name}_ERROR" "$certs_error"
        [ -n "$tlsname" ] && note "${tlsname}_ERROR" "$certs_error"
        return
    fi
    # Mailboxes with one password: tests that run at once and count logons in
    # the shared log each count their own user's.
    local user
    mkdir -p "$dir"
    : >"$dir/users"
    for user in "$mail_user" "$mail_user_tls" "$mail_user_stls"; do
        mkdir -p "$dir/home/$user/Maildir/"{new,cur,tmp}
        printf '%s:{PLAIN}%s\n' "$user" "$mail_password" >>"$dir/users"
    done
    mkdir -p "$dir/run" "$dir/state"
    chown -R nobody:nogroup "$dir/home"
    # Read by dovecot's auth process, which runs as the dovecot user.
    chown root:dovecot "$dir/users"
    chmod 640 "$dir/users"
    local conf=$dir/dovecot.conf
    # Port 0 turns the implicit listener off (its default is 995).
    local implicit_port=0
    [ -n "$tlsname" ] && implicit_port=${mail_port[$tlsname]}
    cat >"$conf" <<EOF
base_dir = $dir/run
state_dir = $dir/state
log_path = $dir/dovecot.log
protocols = pop3
listen = 127.0.0.1
ssl = yes
ssl_cert = <$t/$cert.pem
ssl_key = <$t/$cert.key
ssl_min_protocol = TLSv1.2
auth_mechanisms = plain
login_log_format_elements = user=<%u> method=%m rip=%r lip=%l mpid=%e session=<%{session}> %c
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u $dir/users
}
userdb {
  driver = static
  args = uid=nobody gid=nogroup home=$dir/home/%u
}
mail_location = maildir:~/Maildir
pop3_uidl_format = %08Xu%08Xv
service pop3-login {
  inet_listener pop3 {
    address = 127.0.0.1
    port = ${mail_port[$name]}
  }
  inet_listener pop3s {
    address = 127.0.0.1
    port = $implicit_port
    ssl = yes
  }
}
EOF
    spawn "$dir/dovecot.out" dovecot -F -c "$conf"
    record dovecot "$started" "$conf"
    local n
    for n in $name $tlsname; do
        mail_pid[$n]=$started
        mail_log[$n]=$dir/dovecot.out
        note "${n}_CONF" "$conf"
        note "${n}_LOG" "$dir/dovecot.log"
        note "${n}_MAILDIR" "$dir/home/$mail_user/Maildir"
    done
}

if ! command -v dovecot >/dev/null || [ ! -x /usr/lib/dovecot/pop3 ]; then
    for name in POP POPTLS POPWRONGNAME POPTLSWRONGNAME POPEXPIRED POPSELFSIGNED; do
        note "${name}_ERROR" "dovecot-pop3d is not installed"
    done
else
    start_pop POP POPTLS valid
    start_pop POPWRONGNAME POPTLSWRONGNAME wrong
    start_pop POPEXPIRED "" expired
    start_pop POPSELFSIGNED "" self
fi

start_inn() {
    local name=$1 dir=$2 port=$3 auth=$4
    # The test sets store with timehash: its tokens name no newsgroup, where
    # tradspool's name groups by a number from a map that innd and the readers
    # keep apart, and a reader was seen serving another group's article while
    # many tests created groups at once.
    write_inn "$dir" "$port" "$auth" timehash
    spawn "$dir/log/innd.out" env INNCONF="$dir/etc/inn.conf" "$newsbin/innd" -f
    record inn "$started" "$dir/etc/inn.conf"
    if wait_port "$port" 150; then
        note "${name}_PORT" "$port"
        note "${name}_CONF" "$dir/etc/inn.conf"
        note "${name}_DIR" "$dir"
        return 0
    fi
    note "${name}_ERROR" "innd did not listen on $port: $(inn_log_tail "$dir")"
    return 1
}

inn_ok=0
start_inn INN "$root/inn" "$port_inn" 0 && inn_ok=1
innauth_ok=0
start_inn INNAUTH "$root/innauth" "$port_innauth" 1 && innauth_ok=1

# The read-only group gets its articles now, so every test sees the same numbers.
if [ $inn_ok = 1 ]; then
    perl "$here/nntp-post.pl" "$port_inn" "" "" vantle.test.filled 5 >>"$root/inn/log/setup.log" 2>&1 ||
        note INN_FILL_ERROR "$(log_tail "$root/inn/log/setup.log")"
fi
if [ $innauth_ok = 1 ]; then
    perl "$here/nntp-post.pl" "$port_innauth" vantle news-secret-7 vantle.test.filled 5 \
        >>"$root/innauth/log/setup.log" 2>&1 || note INNAUTH_FILL_ERROR "$(log_tail "$root/innauth/log/setup.log")"
fi

# ---------------------------------------------------------------- SOCKS

if command -v microsocks >/dev/null; then
    mkdir -p "$root/socks"
    spawn "$root/socks/microsocks.log" microsocks -i 127.0.0.1 -p "$port_ms"
    record microsocks "$started"
    if wait_port "$port_ms" 50; then note MICROSOCKS_PORT "$port_ms"; else
        note MICROSOCKS_ERROR "microsocks did not listen: $(log_tail "$root/socks/microsocks.log")"
    fi
    spawn "$root/socks/microsocks-auth.log" microsocks -i 127.0.0.1 -p "$port_msauth" -u proxyuser -P proxy-secret-3
    record microsocks "$started"
    if wait_port "$port_msauth" 50; then note MICROSOCKSAUTH_PORT "$port_msauth"; else
        note MICROSOCKSAUTH_ERROR "microsocks -u did not listen: $(log_tail "$root/socks/microsocks-auth.log")"
    fi
else
    note MICROSOCKS_ERROR "microsocks is not installed"
    note MICROSOCKSAUTH_ERROR "microsocks is not installed"
fi

if command -v danted >/dev/null; then
    mkdir -p "$root/socks"
    cat >"$root/socks/danted.conf" <<EOF
logoutput: $root/socks/danted.log
internal: 127.0.0.1 port = $port_dante
external: 127.0.0.1
socksmethod: none
clientmethod: none
user.privileged: root
user.unprivileged: nobody
client pass {
  from: 127.0.0.0/8 to: 0.0.0.0/0
}
socks block {
  from: 0.0.0.0/0 to: 127.0.0.1/32 port = 9
}
socks pass {
  from: 127.0.0.0/8 to: 0.0.0.0/0
  command: connect
  protocol: tcp
}
EOF
    spawn "$root/socks/danted.out" danted -f "$root/socks/danted.conf" -p "$root/socks/danted.pid"
    record danted "$started"
    if wait_port "$port_dante" 100; then note DANTE_PORT "$port_dante"; else
        note DANTE_ERROR "danted did not listen: $(log_tail "$root/socks/danted.log") $(log_tail "$root/socks/danted.out")"
    fi
else
    note DANTE_ERROR "dante-server is not installed"
fi

if perl -MIO::Socket::Socks -e 1 2>/dev/null; then
    mkdir -p "$root/socks"
    spawn "$root/socks/socks4a.out" perl "$here/socks-peer.pl" "$port_s4a" "$root/socks/socks4a-requests.log"
    record socks4a "$started"
    note SOCKS4A_LOG "$root/socks/socks4a-requests.log"
    if wait_port "$port_s4a" 50; then note SOCKS4A_PORT "$port_s4a"; else
        note SOCKS4A_ERROR "IO::Socket::Socks peer did not listen: $(log_tail "$root/socks/socks4a.out")"
    fi
else
    note SOCKS4A_ERROR "IO::Socket::Socks (libio-socket-socks-perl) is not installed"
fi

# ---------------------------------------------------------------- TLS

tls_names="TLSVALID TLSWRONGNAME TLSEXPIRED TLSSELFSIGNED TLSAUTH"
tls_fail() { for n in $tls_names; do note "${n}_ERROR" "$1"; done; }

if [ $inn_ok != 1 ]; then
    tls_fail "the news server behind stunnel did not start"
elif ! command -v stunnel4 >/dev/null; then
    tls_fail "stunnel4 is not installed"
elif [ $certs_ok != 1 ]; then
    tls_fail "$certs_error"
else
    cat >>"$t/stunnel.conf" <<EOF
[valid]
accept = 127.0.0.1:$port_tls
connect = 127.0.0.1:$port_inn
cert = $t/valid.pem
key = $t/valid.key
[wrong]
accept = 127.0.0.1:$port_tlswrong
connect = 127.0.0.1:$port_inn
cert = $t/wrong.pem
key = $t/wrong.key
[expired]
accept = 127.0.0.1:$port_tlsexpired
connect = 127.0.0.1:$port_inn
cert = $t/expired.pem
key = $t/expired.key
[self]
accept = 127.0.0.1:$port_tlsself
connect = 127.0.0.1:$port_inn
cert = $t/self.pem
key = $t/self.key
EOF
    stunnel_pairs+=("TLSVALID $port_tls" "TLSWRONGNAME $port_tlswrong" "TLSEXPIRED $port_tlsexpired"
        "TLSSELFSIGNED $port_tlsself")
    # The protected server gets the valid chain too, for the logons over TLS.
    if [ $innauth_ok = 1 ]; then
        cat >>"$t/stunnel.conf" <<EOF
[auth]
accept = 127.0.0.1:$port_tlsauth
connect = 127.0.0.1:$port_innauth
cert = $t/valid.pem
key = $t/valid.key
EOF
        stunnel_pairs+=("TLSAUTH $port_tlsauth")
    else
        note TLSAUTH_ERROR "the protected news server behind stunnel did not start"
    fi
fi

# Implicit TLS with the certificates that must not verify, in front of the
# plain SMTP and POP3 servers: NAME BACKEND-PORT (empty: not started) CERTIFICATE.
stunnel_twin() {
    local name=$1 backend=$2 cert=$3
    if [ $certs_ok != 1 ]; then
        note "${name}_ERROR" "$certs_error"
    elif ! command -v stunnel4 >/dev/null; then
        note "${name}_ERROR" "stunnel4 is not installed"
    elif [ -z "$backend" ]; then
        note "${name}_ERROR" "the server behind stunnel did not start"
    else
        printf '[%s]\naccept = 127.0.0.1:%s\nconnect = 127.0.0.1:%s\ncert = %s.pem\nkey = %s.key\n' \
            "$name" "${mail_port[$name]}" "$backend" "$t/$cert" "$t/$cert" >>"$t/stunnel.conf"
        stunnel_pairs+=("$name ${mail_port[$name]}")
    fi
}
smtp_backend=""
[ -n "${mail_pid[SMTP]:-}" ] && smtp_backend=${mail_port[SMTP]}
pop_backend=""
[ -n "${mail_pid[POP]:-}" ] && pop_backend=${mail_port[POP]}
stunnel_twin SMTPTLSWRONGNAME "$smtp_backend" wrong
stunnel_twin SMTPTLSEXPIRED "$smtp_backend" expired
stunnel_twin SMTPTLSSELFSIGNED "$smtp_backend" self
stunnel_twin POPTLSEXPIRED "$pop_backend" expired
stunnel_twin POPTLSSELFSIGNED "$pop_backend" self

if [ "${#stunnel_pairs[@]}" -gt 0 ]; then
    # stunnel detaches; its own process id comes from the pid file.
    setsid stunnel4 "$t/stunnel.conf" </dev/null >>"$t/stunnel.out" 2>&1
    for _ in $(seq 1 50); do
        [ -s "$t/stunnel.pid" ] && break
        sleep 0.1
    done
    if [ -s "$t/stunnel.pid" ]; then
        record stunnel "$(tr -d ' \n' <"$t/stunnel.pid")"
    fi
    for pair in "${stunnel_pairs[@]}"; do
        set -- $pair
        if wait_port "$2" 50; then note "$1_PORT" "$2"; else
            note "$1_ERROR" "stunnel did not listen on $2: $(log_tail "$t/stunnel.log") $(log_tail "$t/stunnel.out")"
        fi
    done
fi

# ---------------------------------------------------------------- mail, listening

# A server that has not listened within 10 s counts as failed; it stays
# recorded, so the stop ends it.
for name in "${!mail_pid[@]}"; do
    if wait_port "${mail_port[$name]}" 100; then
        note "${name}_PORT" "${mail_port[$name]}"
    else
        note "${name}_ERROR" "did not listen on ${mail_port[$name]}: $(log_tail "${mail_log[$name]}")"
    fi
done

exit 0
