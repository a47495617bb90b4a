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

# nginx_conf PORT LOCATIONS: $work/nginx.conf for one worker without an access log, listening on
# loopback at PORT with the location lines given.
nginx_conf() {
    mkdir -p "$work/nginx"
    cat >"$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
    access_log off;
    client_max_body_size 5m;
    client_body_temp_path $work/nginx; proxy_temp_path $work/nginx; fastcgi_temp_path $work/nginx;
    uwsgi_temp_path $work/nginx; scgi_temp_path $work/nginx;
    server {
        listen 127.0.0.1:$1;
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
