# Sourced by the database peers: writes $1/odbc/odbcinst.ini naming Debian's MariaDB driver by
# its full path (left in $drv), and an empty system data-source file beside it.
write_odbc_driver() {
    local folder=$1 d
    drv=$(odbcinst -q -d -n "MariaDB Unicode" 2>/dev/null | sed -n 's/^Driver=//p' | head -1 || true)
    case "$drv" in
        /*) ;;
        "") drv=libmaodbc.so ;&
        *) for d in /usr/lib/x86_64-linux-gnu/odbc /usr/lib/*/odbc /usr/lib/odbc; do
               [ -f "$d/$drv" ] && { drv=$d/$drv; break; }
           done ;;
    esac
    mkdir -p "$folder/odbc"
    cat >"$folder/odbc/odbcinst.ini" <<INI
[MariaDB Unicode]
Driver=$drv
Description=MariaDB Connector/ODBC(Unicode)
Threading=0
INI
    : >"$folder/odbc/odbc.ini"
}
