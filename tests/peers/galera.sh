#!/bin/bash
# A private three-node MariaDB Galera cluster for one test run, all on loopback: each node its
# own data folder, client port, socket, temporary folder, group and state-transfer ports; the
# nodes join by mariabackup state transfer (rsync's daemon would drop root's rights and fail). An HAProxy in front of them health-checks each node and
# sends a new connection to a live one: station A's listener prefers node 1, B's node 2.
#   galera.sh start <env file>        start the cluster and the proxy; publish KEY=VALUE lines
#   galera.sh stop  <env file>        stop everything and remove its folder
#   galera.sh kill <env file> <n>     SIGKILL node n (1-3); returns once it is gone
#   galera.sh restart <env file> <n>  start node n again; returns once it is synced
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

stop_pid() {
    local pid=$1
    [ -n "$pid" ] || return 0
    kill -0 "$pid" 2>/dev/null || return 0
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 150); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
}

# Starts node $1 (its my.cnf is written at start); extra mariadbd arguments follow. Sets pid.
run_node() {
    local n=$1; shift
    local nd=$dir/node$n
    setsid mariadbd --defaults-file="$nd/my.cnf" "$@" </dev/null >>"$nd/stdout.log" 2>&1 &
    pid=$!
}

# Waits until node $1 answers and says it is synced with the cluster.
wait_synced() {
    local n=$1 p=$2 sock=$dir/node$1/mysqld.sock
    for _ in $(seq 1200); do
        state=$(mariadb --no-defaults -S "$sock" -uroot -N -B \
                    -e "SHOW STATUS LIKE 'wsrep_local_state_comment'" 2>/dev/null | cut -f2 || true)
        [ "$state" = Synced ] && return 0
        kill -0 "$p" 2>/dev/null || break
        sleep 0.1
    done
    echo "node $n did not join the cluster (state '${state:-}')" >&2
    tail -40 "$dir/node$n/error.log" >&2 || true
    return 1
}

# The CPU seconds (user and system) a process has used so far.
cpu_of() {
    local f
    f=$(cut -d' ' -f14,15 "/proc/$1/stat" 2>/dev/null) || { echo 0; return; }
    echo "$f" | awk -v hz="$(getconf CLK_TCK)" '{printf "%.1f", ($1 + $2) / hz}'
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
    for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || exit 0; sleep 0.1; done
    echo "node $n did not end" >&2
    exit 1
fi

if [ "$cmd" = restart ]; then
    n=${3:?node}
    dir=$(val DIR)
    run_node "$n"
    wait_synced "$n" "$pid"
    sed -i "s/^PID$n=.*/PID$n=$pid/" "$envfile"
    echo "node $n back, pid $pid"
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
    # wsrep_mode asks for a primary key on every table, as many sites run their clusters.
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
wsrep_on=ON
wsrep_provider=/usr/lib/galera/libgalera_smm.so
wsrep_cluster_name=doriel
wsrep_cluster_address=gcomm://$members
wsrep_node_name=node$n
wsrep_node_address=127.0.0.1:${gport[$n]}
wsrep_node_incoming_address=127.0.0.1:${port[$n]}
wsrep_sst_receive_address=127.0.0.1:${sport[$n]}
wsrep_provider_options="gmcast.listen_addr=tcp://127.0.0.1:${gport[$n]};ist.recv_addr=127.0.0.1:${iport[$n]};gcache.size=64M;evs.suspect_timeout=PT3S;evs.inactive_timeout=PT6S;evs.install_timeout=PT4S"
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
# health-checked every 500 ms, and the connections to a node found down are closed, so their
# clients connect again (to a live node). A connection refused is sent to another node.
pport_a=$(free_port)
pport_b=$(free_port)
cat >"$dir/haproxy.cfg" <<CFG
global
    maxconn 512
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
    server node1 127.0.0.1:${port[1]} check inter 500 fall 2 rise 2 on-marked-down shutdown-sessions
    server node2 127.0.0.1:${port[2]} check inter 500 fall 2 rise 2 on-marked-down shutdown-sessions backup
    server node3 127.0.0.1:${port[3]} check inter 500 fall 2 rise 2 on-marked-down shutdown-sessions backup
listen station_b
    bind 127.0.0.1:$pport_b
    option mysql-check user haproxy
    server node2 127.0.0.1:${port[2]} check inter 500 fall 2 rise 2 on-marked-down shutdown-sessions
    server node1 127.0.0.1:${port[1]} check inter 500 fall 2 rise 2 on-marked-down shutdown-sessions backup
    server node3 127.0.0.1:${port[3]} check inter 500 fall 2 rise 2 on-marked-down shutdown-sessions backup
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
