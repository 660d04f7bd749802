#!/bin/bash
# A private MariaDB server for one test run: its own data folder, a free loopback port, its
# own socket, an account for the client, and ODBC ini files that point at it.
#   mariadb.sh start <env file>   start it and publish KEY=VALUE lines in <env file>
#   mariadb.sh stop  <env file>   stop it and remove its folder
#   mariadb.sh restart <env file> start it again on its port and data folder (after a kill)
set -euo pipefail
cmd=${1:?start or stop}
envfile=${2:?env file}
PY=${DORIEL_PYTHON:-/usr/bin/python3}

stop_server() {
    [ -f "$envfile" ] || return 0
    local dir pid
    dir=$(sed -n 's/^DIR=//p' "$envfile")
    pid=$(sed -n 's/^PID=//p' "$envfile")
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
    fi
    case "$dir" in /tmp/doriel-mariadb-*) rm -rf "$dir" ;; esac
    rm -f "$envfile"
}

# Starts the server on $dir/data and $port, waits until it answers; sets pid.
run_server() {
    mkdir -p "$dir/tmp"
    # Debian's packaged server defaults to utf8mb4; --no-defaults would fall back to latin1.
    setsid mariadbd --no-defaults --user=root --datadir="$dir/data" --port="$port" \
        --bind-address=127.0.0.1 --socket="$sock" --pid-file="$dir/mariadbd.pid" --tmpdir="$dir/tmp" \
        --log-error="$dir/error.log" --skip-name-resolve --skip-log-bin \
        --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
        --innodb-buffer-pool-size=64M --innodb-log-file-size=32M --max-allowed-packet=64M \
        </dev/null >>"$dir/stdout.log" 2>&1 &
    pid=$!
    local ok=0
    for _ in $(seq 600); do
        if mariadb --no-defaults -S "$sock" -uroot -e 'SELECT 1' >/dev/null 2>&1; then ok=1; break; fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ $ok != 1 ]; then
        cat "$dir/error.log" >&2 || true
        kill "$pid" 2>/dev/null || true
        exit 1
    fi
}

if [ "$cmd" = stop ]; then
    stop_server
    exit 0
fi

if [ "$cmd" = restart ]; then
    dir=$(sed -n 's/^DIR=//p' "$envfile")
    port=$(sed -n 's/^PORT=//p' "$envfile")
    sock=$(sed -n 's/^SOCKET=//p' "$envfile")
    old=$(sed -n 's/^PID=//p' "$envfile")
    if [ -n "$old" ]; then
        for _ in $(seq 300); do kill -0 "$old" 2>/dev/null || break; sleep 0.1; done
    fi
    run_server
    sed -i "s/^PID=.*/PID=$pid/" "$envfile"
    echo "mariadb restarted on 127.0.0.1:$port, pid $pid"
    exit 0
fi

stop_server
mkdir -p "$(dirname "$envfile")"
dir=$(mktemp -d /tmp/doriel-mariadb-XXXXXX)
port=$("$PY" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
sock=$dir/mysqld.sock
user=doriel
password='doriel-test'
dsn=DorielTest

# A temporary folder of its own: servers bootstrapping at the same moment in one /tmp remove
# each other's temporary tables ("Could not remove temporary table", install failed).
mkdir -p "$dir/tmp"
mariadb-install-db --no-defaults --datadir="$dir/data" --user=root --tmpdir="$dir/tmp" \
    --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1 ||
    { cat "$dir/install.log" >&2; exit 1; }

run_server

mariadb --no-defaults -S "$sock" -uroot <<SQL
CREATE USER '$user'@'127.0.0.1' IDENTIFIED BY '$password';
CREATE USER '$user'@'localhost' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON *.* TO '$user'@'127.0.0.1' WITH GRANT OPTION;
GRANT ALL PRIVILEGES ON *.* TO '$user'@'localhost' WITH GRANT OPTION;
SQL

# ODBC ini files of our own: the driver list names the driver by its full path, the system
# data-source file stays empty, the user file holds the test data source.
. "$(dirname "${BASH_SOURCE[0]}")/odbc-driver.sh"
write_odbc_driver "$dir"
cat >"$dir/odbc/user-odbc.ini" <<INI
[$dsn]
Driver=MariaDB Unicode
SERVER=127.0.0.1
PORT=$port
INI

cat >"$envfile" <<ENV
DIR=$dir
PID=$pid
PORT=$port
SOCKET=$sock
DSN=$dsn
USER=$user
PASSWORD=$password
ODBCSYSINI=$dir/odbc
ODBCINI=$dir/odbc/user-odbc.ini
DRIVER=$drv
ENV
echo "mariadb ready on 127.0.0.1:$port ($sock), pid $pid"
