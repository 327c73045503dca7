# Shell helpers shared by the demo and the benchmarks: a CA made for one run and an nginx serving a folder
# over HTTPS on 127.0.0.1. Source this file; nothing here is ever trusted outside the folder it writes to.

# stop_process PID: ends a process this shell started in the background and reaps it; nothing for an empty PID.
stop_process() {
  if [ -n "$1" ]; then kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; fi
}

# port_in_use PORT: true when a program listens on PORT at 127.0.0.1 or ::1 (a client's "localhost" may be
# either).
port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
  (exec 3<>"/dev/tcp/::1/$1") 2>/dev/null && return 0
  return 1
}

# serve_channel CHANNEL_BIN DIR TLSDIR PORT LOG: serves the channel folder DIR with vessa-channel on
# 127.0.0.1:PORT (output in LOG) and sets SERVER_PID. Returns once this very server answers, with the
# certificate of TLSDIR (make_loopback_ca); says why and returns 1 when the tool ends first (another program
# holds the port, say) or nothing with that certificate answers.
serve_channel() {
  local bin="$1" dir="$2" tls="$3" port="$4" log="$5"
  "$bin" serve "$dir" --cert "$tls/server.pem" --key "$tls/server.key" --port "$port" >"$log" 2>&1 &
  SERVER_PID=$!
  for _ in $(seq 300); do
    if ! kill -0 "$SERVER_PID" 2>/dev/null; then
      wait "$SERVER_PID" 2>/dev/null || true
      SERVER_PID=""
      echo "the channel server ended at start: $(tail -n 3 "$log")" >&2
      return 1
    fi
    curl -s --cacert "$tls/ca.pem" -o /dev/null "https://localhost:$port/" && return 0
    sleep 0.1
  done
  echo "the channel server on port $port never answered with its certificate (see $log)" >&2
  return 1
}

# make_loopback_ca DIR DAYS: DIR/ca.pem (+ ca.key) and a server certificate DIR/server.pem (+ server.key)
# for localhost and 127.0.0.1, signed by that CA. Private keys are mode 0600.
make_loopback_ca() {
  local dir="$1" days="${2:-1}"
  mkdir -p "$dir"
  openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$dir/ca.key" \
    -out "$dir/ca.pem" -days "$days" -subj "/CN=Vessa loopback CA" -addext "basicConstraints=critical,CA:TRUE" 2>/dev/null
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$dir/server.key" \
    -out "$dir/server.csr" -subj "/CN=localhost" 2>/dev/null
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' > "$dir/ext"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
    -out "$dir/server.pem" -days "$days" -extfile "$dir/ext" 2>/dev/null
  chmod 600 "$dir/ca.key" "$dir/server.key"
}

# start_loopback_nginx WORK PORT ROOT TLSDIR [ACCESS_LOG]: serves ROOT over HTTPS (HTTP/2 offered) on
# 127.0.0.1:PORT with the certificate of make_loopback_ca; its files live in WORK. With ACCESS_LOG, one line per
# request goes there: METHOD URI STATUS BYTES_SENT "RANGE" (headers included in the bytes, "-" for no range).
# Sets NGINX_PID; returns once it answers.
start_loopback_nginx() {
  local work="$1" port="$2" root="$3" tls="$4" log="${5:-}" user_line="" log_lines="access_log off;"
  mkdir -p "$work/tmp"
  [ "$(id -u)" -eq 0 ] && user_line="user root;"
  if [ -n "$log" ]; then
    log_lines="log_format sent '\$request_method \$request_uri \$status \$bytes_sent \"\$http_range\"';
  access_log $log sent;"
  fi
  cat > "$work/nginx.conf" <<CONF
$user_line
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/error.log warn;
events { worker_connections 256; }
http {
  default_type application/octet-stream;
  $log_lines
  sendfile on;
  client_body_temp_path $work/tmp/body;
  proxy_temp_path $work/tmp/proxy;
  fastcgi_temp_path $work/tmp/fastcgi;
  uwsgi_temp_path $work/tmp/uwsgi;
  scgi_temp_path $work/tmp/scgi;
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:$port ssl http2;
    ssl_certificate $tls/server.pem;
    ssl_certificate_key $tls/server.key;
    root $root;
  }
}
CONF
  /usr/sbin/nginx -p "$work" -c "$work/nginx.conf" &
  NGINX_PID=$!
  for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0; sleep 0.05; done
  echo "nginx did not start on 127.0.0.1:$port (see $work/error.log)" >&2
  return 1
}
