# SPDX-License-Identifier: Apache-2.0
# Shared by the wrk scripts here, sourced after they cd to the repository: a work folder removed
# at exit together with every process whose id is put in pids, a free loopback port, and nginx's
# configuration around the server block a script gives.
work=$(mktemp -d)
chmod 755 "$work"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# nginx_conf PORT LOCATIONS: $work/nginx.conf for nginx set up to serve files well, the floor the
# servers here are measured against: one worker without an access log, sendfile with tcp_nopush,
# open files cached, kept connections never closed for their count and room for 20,000 of them;
# listening on loopback at PORT with the location lines given.
nginx_conf() {
    mkdir -p "$work/nginx"
    cat >"$work/nginx.conf" <<CONF
worker_processes 1;
worker_rlimit_nofile 45000;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 21000; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    open_file_cache max=1000 inactive=60s;
    open_file_cache_valid 60s;
    keepalive_requests 1000000000;
    client_max_body_size 5m;
    client_body_temp_path $work/nginx; proxy_temp_path $work/nginx; fastcgi_temp_path $work/nginx;
    uwsgi_temp_path $work/nginx; scgi_temp_path $work/nginx;
    server {
        listen 127.0.0.1:$1 backlog=4096;
$2
    }
}
CONF
}

# report_lua TAG: $work/report.lua, a wrk script sending the module's pop reports for TAG_1, each
# with a count of its own.
report_lua() {
    cat >"$work/report.lua" <<LUA
counter = 0
request = function()
    counter = counter + 1
    return wrk.format("GET", "/data.do?act=/event&dty=pas&pro=zogame&session_id=0123456789abcdef0123456789abcdef&eid=pop/channel_tips/$1_1/" .. counter .. "&gam=default&gse=default&ati=20260101120000")
end
LUA
}

# start_postgres CORES [SETTING=VALUE...]: a fresh PostgreSQL cluster in $work/pg pinned to CORES
# (run as postgres when we are root), its port in $pg_port and its address in $database.
pg_bin=/usr/lib/postgresql/15/bin
start_postgres() {
    local cores=$1 settings=() as_pg=()
    shift
    for setting in "$@"; do settings+=(-c "$setting"); done
    pg=$work/pg
    mkdir -p "$pg"
    if [ "$(id -u)" -eq 0 ]; then chown postgres "$pg"; as_pg=(runuser -u postgres --); fi
    "${as_pg[@]}" "$pg_bin/initdb" -D "$pg/data" -U zotipsd -A trust -E UTF8 --locale=C >/dev/null
    pg_port=$(free_port)
    taskset -c "$cores" "${as_pg[@]}" "$pg_bin/postgres" -D "$pg/data" -p "$pg_port" -k "$pg" -c listen_addresses=127.0.0.1 \
        "${settings[@]}" >"$work/pg.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do "$pg_bin/pg_isready" -q -h 127.0.0.1 -p "$pg_port" && break; sleep 0.1; done
    database=postgresql://zotipsd@127.0.0.1:$pg_port/postgres
}

# add_tips URL TOKEN COUNT TEMPLATE_TYPES: tips added through the admin API on one kept connection
# (each tip's list of template types is i % TEMPLATE_TYPES, or none at all when 0).
add_tips() {
    python3 - "$@" <<'PY'
import http.client, json, sys, urllib.parse
url, token, count, kinds = urllib.parse.urlparse(sys.argv[1]), sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
connection = http.client.HTTPConnection(url.hostname, url.port)
for i in range(1, count + 1):
    tip = {"propertyTag": f"bench{i}", "propertyTagNum": "1", "tipsStyle": 1, "tipsContent": f"Tip number {i}",
           "linkUrl": f"zo://openGame-[{i}]", "tipsShowTimes": 5, "intervals": 1, "priority": i % 3, "weight": 1 + i % 4}
    if kinds:
        tip["audience"] = {"templateTypes": [i % kinds]}
    connection.request("POST", "/admin/tips", json.dumps(tip), {"Authorization": f"Bearer {token}"})
    answer = connection.getresponse()
    answer.read()
    assert answer.status == 201, answer.status
PY
}

# noise_png FILE BYTES: a PNG of random pixels about BYTES long (stored without compression), which
# zotipsd takes as an image: it refuses bytes that do not decode as one.
noise_png() {
    python3 - "$1" "$2" <<'PY'
import os, struct, sys, zlib
path, size = sys.argv[1], int(sys.argv[2])
width = max(1, int(((size - 68) / 3) ** 0.5))
height = max(1, (size - 68) // (3 * width + 1))
raw = b"".join(b"\0" + os.urandom(3 * width) for _ in range(height))
chunk = lambda kind, data: struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
with open(path, "wb") as out:
    out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
              + chunk(b"IDAT", zlib.compress(raw, 0)) + chunk(b"IEND", b""))
PY
}
