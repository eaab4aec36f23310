#!/bin/sh
# doh_query against the DoH responder of the tests: GET and POST for an address, TXT, and a
# server answering NXDOMAIN. Usage: doh_query_test.sh DOH_QUERY DATA_DIR
set -eu
tool=$1
data=$2
command -v openssl >/dev/null && command -v python3 >/dev/null || exit 77
dir=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$dir"; }
trap cleanup EXIT
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$dir/key.pem" -out "$dir/cert.pem" >/dev/null 2>&1
mkfifo "$dir/port"
python3 "$data/doh_test_server.py" --tls "$dir/cert.pem" "$dir/key.pem" >"$dir/port" &
pid=$!
read -r port <"$dir/port"
base="https://127.0.0.1:$port"

expect() {
  want=$1
  shift
  got=$("$tool" "$@" | tr '\n' ' ') || true
  if [ "$got" != "$want" ]; then
    echo "doh_query $*: got '$got', want '$want'" >&2
    exit 1
  fi
}

expect "0 192.0.2.1 " --template "$base/dns-query{?dns}" --ca "$dir/cert.pem" host.test
expect "0 192.0.2.1 " --template "$base/dns-query{?dns}" --post --ca "$dir/cert.pem" host.test A
expect "0 doh " --template "$base/dns-query{?dns}" --ca "$dir/cert.pem" host.test TXT
expect "-105 " --template "$base/nx{?dns}" --ca "$dir/cert.pem" host.test
# Without the certificate the server is not trusted.
expect "-202 " --template "$base/dns-query{?dns}" host.test
if "$tool" host.test >/dev/null 2>&1; then echo "usage error not reported" >&2; exit 1; fi
echo ok
