#!/bin/bash
# A private three-node MariaDB Galera cluster for one test run, all on loopback: each node its
# own data folder, client port, socket, temporary folder, group and state-transfer ports. The
# nodes start from copies of one data folder, so none needs a state transfer; a node killed and
# started again gets what it missed by an incremental transfer (IST) from a live node's write-set
# cache. A whole transfer would go by mariabackup (rsync's daemon would drop root's rights and
# fail); mariabackup's script also carries the IST's start. An HAProxy in front of the nodes
# health-checks each one and sends a new connection to a live one: station A's listener prefers
# node 1, B's node 2.
#   galera.sh start <env file>        start the cluster and the proxy; publish KEY=VALUE lines
#   galera.sh stop  <env file>        stop everything and remove its folder
#   galera.sh kill <env file> <n>     SIGKILL node n (1-3); returns once it is gone
#   galera.sh restart <env file> <n>  start node n again; returns once it is synced (says when it
#                                     came back by a whole transfer rather than an incremental one)
# The env file holds DIR, USER, PASSWORD, DRIVER, ODBCSYSINI, PROXY_PORT_A/_B, and per node
# PORT<n>, SOCKET<n>, PID<n>.
set -euo pipefail
cmd=${1:?start, stop, kill or restart}
envfile=${2:?env file}
PY=${DORIEL_PYTHON:-/usr/bin/python3}
user=doriel
password='doriel-test'

val() { sed -n "s/^$1=//p" "$envfile"; }

free_port() { "$PY" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# A pause of $1 seconds without starting a process: on a loaded machine a process start costs
# tens of CPU milliseconds, and a wait of a minute polled every 100 ms by `sleep` and a client
# costs more than the servers themselves.
exec {napfd}<> <(:)
nap() { read -r -t "$1" -u "$napfd" _ || true; }

stop_pid() {
    local pid=$1
    [ -n "$pid" ] || return 0
    kill -0 "$pid" 2>/dev/null || return 0
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 150); do kill -0 "$pid" 2>/dev/null || return 0; nap 0.1; done
    kill -9 "$pid" 2>/dev/null || true
}

# Starts node $1 (its my.cnf is written at start); extra mariadbd arguments follow. Sets pid,
# and logfrom: where this start's lines begin in the node's error log.
run_node() {
    local n=$1; shift
    local nd=$dir/node$n
    logfrom=0
    [ -f "$nd/error.log" ] && logfrom=$(stat -c %s "$nd/error.log")
    setsid mariadbd --defaults-file="$nd/my.cnf" "$@" </dev/null >>"$nd/stdout.log" 2>&1 &
    pid=$!
}

# Waits (up to 180 s) until node $1, process $2 started by run_node, says in its error log that it
# is synced with the cluster and takes connections, then asks it once.
wait_synced() {
    local n=$1 p=$2 sock=$dir/node$1/mysqld.sock state=
    if "$PY" - "$dir/node$n/error.log" "$logfrom" "$p" <<'PY'
import os, sys, time
log, offset, pid = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
deadline = time.monotonic() + 180
while time.monotonic() < deadline:
    try:
        with open(log, "rb") as f:
            f.seek(offset)
            text = f.read()
    except FileNotFoundError:
        text = b""
    if b"WSREP: Synchronized with group" in text and b"mariadbd: ready for connections" in text:
        sys.exit(0)
    try:
        with open(f"/proc/{pid}/stat") as f:
            if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                sys.exit(1)
    except FileNotFoundError:
        sys.exit(1)
    time.sleep(0.1)
sys.exit(1)
PY
    then
        # Asked a few times: on a loaded machine the first answer may come while a view change
        # (the killed instance leaving the others' view) is still being installed.
        for _ in $(seq 50); do
            state=$(mariadb --no-defaults -S "$sock" -uroot -N -B \
                        -e "SHOW STATUS LIKE 'wsrep_local_state_comment'" 2>/dev/null | cut -f2 || true)
            [ "$state" = Synced ] && return 0
            nap 0.2
        done
    fi
    echo "node $n did not join the cluster (state '${state:-}')" >&2
    tail -40 "$dir/node$n/error.log" >&2 || true
    return 1
}

# The CPU seconds (user and system) a process has used so far, with the children it has waited
# for (a node's state-transfer scripts).
cpu_of() {
    local f
    f=$(cut -d' ' -f14-17 "/proc/$1/stat" 2>/dev/null) || { echo 0; return; }
    echo "$f" | awk -v hz="$(getconf CLK_TCK)" '{printf "%.1f", ($1 + $2 + $3 + $4) / hz}'
}

if [ "$cmd" = stop ]; then
    [ -f "$envfile" ] || exit 0
    dir=$(val DIR)
    # What the servers cost (a node killed and started again: since its last start).
    echo "cpu seconds: node1 $(cpu_of "$(val PID1)"), node2 $(cpu_of "$(val PID2)"), node3 $(cpu_of "$(val PID3)"), proxy $(cpu_of "$(val PROXY_PID)")"
    stop_pid "$(val PROXY_PID)"
    for n in 1 2 3; do stop_pid "$(val PID$n)"; done
    case "$dir" in /tmp/doriel-galera-*) rm -rf "$dir" ;; esac
    rm -f "$envfile"
    exit 0
fi

if [ "$cmd" = kill ]; then
    n=${3:?node}
    pid=$(val PID$n)
    echo "node $n killed after $(cpu_of "$pid") cpu seconds"
    kill -9 "$pid" 2>/dev/null || true
    for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || exit 0; nap 0.1; done
    echo "node $n did not end" >&2
    exit 1
fi

if [ "$cmd" = restart ]; then
    n=${3:?node}
    dir=$(val DIR)
    # A killed node's saved state says only "unknown" (seqno -1), which would make it ask for a
    # whole copy of the data; its storage knows the last transaction it committed, so read that
    # first and start from it: the node then gets only what it missed, from a live node's
    # write-set cache (an incremental transfer).
    nd=$dir/node$n
    mariadbd --defaults-file="$nd/my.cnf" --wsrep-recover --log-error="$nd/recover.log" </dev/null \
        >>"$nd/stdout.log" 2>&1 || { tail -20 "$nd/recover.log" >&2; exit 1; }
    position=$(sed -n 's/.*WSREP: Recovered position: *//p' "$nd/recover.log" | tail -1)
    [ -n "$position" ] || { echo "node $n: no position recovered" >&2; tail -20 "$nd/recover.log" >&2; exit 1; }
    run_node "$n" --wsrep-start-position="$position"
    # Recorded at once, so that `stop` ends this node even when the checks below fail.
    sed -i "s/^PID$n=.*/PID$n=$pid/" "$envfile"
    wait_synced "$n" "$pid"
    # It should have come back by the incremental transfer: a whole copy means the write-set
    # caches were too small for what it missed, and costs tens of seconds. It still leaves the
    # node synced, which is all a test needs, so it is said, not failed. (A whole copy is
    # followed by an IST of the last few write-sets too, so "IST received" alone tells nothing;
    # the transfer script names what it did.)
    if ! tail -c +$((logfrom + 1)) "$nd/error.log" | grep -q 'mariabackup IST completed on joiner'; then
        echo "node $n back by a whole state transfer, not an incremental one (slower), pid $pid"
        exit 0
    fi
    echo "node $n back by incremental state transfer, pid $pid"
    exit 0
fi

# start
if [ -f "$envfile" ]; then bash "$0" stop "$envfile"; fi
mkdir -p "$(dirname "$envfile")"
dir=$(mktemp -d /tmp/doriel-galera-XXXXXX)
declare -A port gport iport sport
for n in 1 2 3; do
    port[$n]=$(free_port); gport[$n]=$(free_port); iport[$n]=$(free_port); sport[$n]=$(free_port)
done
members="127.0.0.1:${gport[1]},127.0.0.1:${gport[2]},127.0.0.1:${gport[3]}"
for n in 1 2 3; do
    nd=$dir/node$n
    mkdir -p "$nd/tmp" "$nd/data"
    # wsrep_mode asks for a primary key on every table, as many sites run their clusters. The
    # write-set cache (gcache.size) holds what a node down for a minute misses at 500 events a
    # second (bench/cluster-tail.sh), so it comes back by an incremental transfer.
    cat >"$nd/my.cnf" <<CNF
[mariadbd]
user=root
datadir=$nd/data
port=${port[$n]}
bind-address=127.0.0.1
socket=$nd/mysqld.sock
pid-file=$nd/mariadbd.pid
tmpdir=$nd/tmp
log-error=$nd/error.log
skip-name-resolve
character-set-server=utf8mb4
collation-server=utf8mb4_general_ci
innodb-buffer-pool-size=64M
innodb-log-file-size=32M
max-allowed-packet=64M
binlog_format=ROW
default_storage_engine=InnoDB
innodb_autoinc_lock_mode=2
innodb_flush_log_at_trx_commit=0
innodb_doublewrite=0
wsrep_on=ON
wsrep_provider=/usr/lib/galera/libgalera_smm.so
wsrep_cluster_name=doriel
wsrep_cluster_address=gcomm://$members
wsrep_node_name=node$n
wsrep_node_address=127.0.0.1:${gport[$n]}
wsrep_node_incoming_address=127.0.0.1:${port[$n]}
wsrep_sst_receive_address=127.0.0.1:${sport[$n]}
wsrep_provider_options="gmcast.listen_addr=tcp://127.0.0.1:${gport[$n]};ist.recv_addr=127.0.0.1:${iport[$n]};gcache.size=32M;evs.suspect_timeout=PT3S;evs.inactive_timeout=PT6S;evs.install_timeout=PT4S"
wsrep_sst_method=mariabackup
wsrep_sst_auth=root:
wsrep_mode=REQUIRED_PRIMARY_KEY
wsrep_slave_threads=2
[sst]
CNF
done
mariadb-install-db --defaults-file="$dir/node1/my.cnf" --user=root --auth-root-authentication-method=normal \
    --skip-test-db >"$dir/install.log" 2>&1 || { cat "$dir/install.log" >&2; exit 1; }
declare -A pids
# A start that fails leaves nothing running.
cleanup() {
    [ "${started:-}" = 1 ] && return 0
    for p in "${pids[@]}"; do stop_pid "$p"; done
    rm -rf "$dir"
}
trap cleanup EXIT
# The first node founds the cluster and gets the accounts, then stops cleanly; the other nodes
# start from copies of its data folder, so all three begin at the same state and none needs a
# state transfer (a transfer costs tens of seconds).
run_node 1 --wsrep-new-cluster
pids[1]=$pid
wait_synced 1 "$pid"
mariadb --no-defaults -S "$dir/node1/mysqld.sock" -uroot <<SQL
CREATE USER '$user'@'127.0.0.1' IDENTIFIED BY '$password';
CREATE USER '$user'@'localhost' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON *.* TO '$user'@'127.0.0.1' WITH GRANT OPTION;
GRANT ALL PRIVILEGES ON *.* TO '$user'@'localhost' WITH GRANT OPTION;
CREATE USER 'haproxy'@'127.0.0.1';
SQL
stop_pid "$pid"
for n in 2 3; do
    rm -rf "$dir/node$n/data"
    cp -a "$dir/node1/data" "$dir/node$n/data"
    rm -f "$dir/node$n/data/galera.cache"  # each node makes its own write-set cache
done
# The copies hold the data of the group's state; only the configuration changes of the new
# start come after it, which carry no data: a node's saved state is set to the group's last one
# just before it joins, so it joins without a transfer.
run_node 1 --wsrep-new-cluster
pids[1]=$pid
wait_synced 1 "$pid"
uuid=$(sed -n 's/^uuid: *//p' "$dir/node2/data/grastate.dat")
for n in 2 3; do
    seq=$(mariadb --no-defaults -S "$dir/node1/mysqld.sock" -uroot -N -B \
              -e "SHOW STATUS LIKE 'wsrep_last_committed'" | cut -f2)
    printf '# GALERA saved state\nversion: 2.1\nuuid:    %s\nseqno:   %s\nsafe_to_bootstrap: 0\n' \
        "$uuid" "$seq" >"$dir/node$n/data/grastate.dat"
    run_node "$n"
    pids[$n]=$pid
    wait_synced "$n" "$pid"
done

# The proxy, as a site runs it: each listener sends a client's connections to its own node
# while that node lives (station A's to node 1, B's to node 2), else to a backup node; a node is
# health-checked every second, and the connections to a node found down are closed, so their
# clients connect again (to a live node). A connection refused is sent to another node.
pport_a=$(free_port)
pport_b=$(free_port)
cat >"$dir/haproxy.cfg" <<CFG
global
    maxconn 512
    # One thread: a handful of connections, and each idle thread more costs CPU all the same.
    nbthread 1
defaults
    mode tcp
    timeout connect 2s
    timeout client 1h
    timeout server 1h
    retries 2
    option redispatch
listen station_a
    bind 127.0.0.1:$pport_a
    option mysql-check user haproxy
    server node1 127.0.0.1:${port[1]} check inter 1s fall 2 rise 2 on-marked-down shutdown-sessions
    server node2 127.0.0.1:${port[2]} check inter 1s fall 2 rise 2 on-marked-down shutdown-sessions backup
    server node3 127.0.0.1:${port[3]} check inter 1s fall 2 rise 2 on-marked-down shutdown-sessions backup
listen station_b
    bind 127.0.0.1:$pport_b
    option mysql-check user haproxy
    server node2 127.0.0.1:${port[2]} check inter 1s fall 2 rise 2 on-marked-down shutdown-sessions
    server node1 127.0.0.1:${port[1]} check inter 1s fall 2 rise 2 on-marked-down shutdown-sessions backup
    server node3 127.0.0.1:${port[3]} check inter 1s fall 2 rise 2 on-marked-down shutdown-sessions backup
CFG
setsid haproxy -f "$dir/haproxy.cfg" -db </dev/null >>"$dir/haproxy.log" 2>&1 &
proxy_pid=$!
pids[p]=$proxy_pid

. "$(dirname "${BASH_SOURCE[0]}")/odbc-driver.sh"
write_odbc_driver "$dir"

cat >"$envfile" <<ENV
DIR=$dir
USER=$user
PASSWORD=$password
DRIVER=$drv
ODBCSYSINI=$dir/odbc
PROXY_PORT_A=$pport_a
PROXY_PORT_B=$pport_b
PROXY_PID=$proxy_pid
PORT1=${port[1]}
PORT2=${port[2]}
PORT3=${port[3]}
SOCKET1=$dir/node1/mysqld.sock
SOCKET2=$dir/node2/mysqld.sock
SOCKET3=$dir/node3/mysqld.sock
PID1=${pids[1]}
PID2=${pids[2]}
PID3=${pids[3]}
ENV
started=1
echo "galera cluster ready: nodes on ${port[1]}, ${port[2]}, ${port[3]}; proxy on $pport_a and $pport_b"
