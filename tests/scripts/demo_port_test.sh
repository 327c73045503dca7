#!/usr/bin/env bash
# The demo's start-up when its port is taken by another program (here a TLS server with a certificate of its
# own, as the launcher would meet it):
#   1. scripts/demo.sh stops at once, naming the port and VESSA_DEMO_PORT, before it sets up or builds
#      anything; a VESSA_DEMO_PORT that is no port number is refused;
#   2. the channel server that cannot have the port is reported (serve_channel fails), where the demo used
#      to go on and hand the launcher to the other program;
#   3. on a free port the channel server comes up and answers with the demo's certificate.
# Usage: demo_port_test.sh VESSA_CHANNEL_BIN
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
channel_bin="$1"
source "$root/scripts/lib/loopback.sh"
work="$(mktemp -d)"
other=""
SERVER_PID=""
cleanup() {
  stop_process "$other"
  stop_process "$SERVER_PID"
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "demo-port: FAILED: $*" >&2
  exit 1
}

make_loopback_ca "$work/tls"
make_loopback_ca "$work/other-tls"
mkdir -p "$work/channel"

# The other program on a port nobody else holds.
port=""
for _ in $(seq 20); do
  candidate=$((20000 + RANDOM % 20000))
  port_in_use "$candidate" && continue
  openssl s_server -quiet -accept "127.0.0.1:$candidate" -cert "$work/other-tls/server.pem" \
    -key "$work/other-tls/server.key" >/dev/null 2>&1 </dev/null &
  other=$!
  for _ in $(seq 300); do
    port_in_use "$candidate" && break
    kill -0 "$other" 2>/dev/null || break
    sleep 0.05
  done
  if port_in_use "$candidate" && kill -0 "$other" 2>/dev/null; then
    port="$candidate"
    break
  fi
  stop_process "$other"
  other=""
done
[ -n "$port" ] || fail "no port for the other program"

# ---- 1. the demo stops before anything else ----
set +e
VESSA_DEMO_PORT="$port" bash "$root/scripts/demo.sh" >"$work/demo.out" 2>"$work/demo.err"
rc=$?
set -e
[ "$rc" -eq 1 ] || fail "demo.sh on a taken port exited $rc: $(cat "$work/demo.err")"
grep -q "port $port is taken by another program" "$work/demo.err" || fail "no message naming the port: $(cat "$work/demo.err")"
grep -q "VESSA_DEMO_PORT" "$work/demo.err" || fail "the message does not say how to pick another port"
[ ! -s "$work/demo.out" ] || fail "demo.sh went on: $(cat "$work/demo.out")"

for bad in abc 0 70000; do
  set +e
  VESSA_DEMO_PORT="$bad" bash "$root/scripts/demo.sh" >/dev/null 2>"$work/bad.err"
  rc=$?
  set -e
  [ "$rc" -eq 2 ] || fail "VESSA_DEMO_PORT=$bad exited $rc"
  grep -q "must be a port number" "$work/bad.err" || fail "VESSA_DEMO_PORT=$bad: $(cat "$work/bad.err")"
done

# ---- 2. the channel server that cannot have the port ----
if serve_channel "$channel_bin" "$work/channel" "$work/tls" "$port" "$work/serve.log" 2>"$work/serve.err"; then
  fail "serve_channel reported a server up on a port another program holds"
fi
grep -q "the channel server ended at start" "$work/serve.err" || fail "no reason given: $(cat "$work/serve.err")"
[ -z "$SERVER_PID" ] || fail "SERVER_PID names a server that ended"

# ---- 3. a free port ----
stop_process "$other"
other=""
serve_channel "$channel_bin" "$work/channel" "$work/tls" "$port" "$work/serve.log" ||
  fail "the channel server did not come up on a free port: $(cat "$work/serve.log")"
kill -0 "$SERVER_PID" 2>/dev/null || fail "SERVER_PID is not the running server"
curl -s --cacert "$work/tls/ca.pem" -o /dev/null "https://localhost:$port/" || fail "the server does not answer"
echo "demo-port: passed (port $port)"
