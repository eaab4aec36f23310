#!/bin/sh
# resolve_name in a private user, mount and network namespace: a resolv.conf naming dnsmasq on
# 127.0.0.1:53 and a hosts file are bind-mounted over the system's, a veth pair gives an adapter
# that is up. Exits 77 (skipped) when the namespace cannot be made.
# Usage: resolve_name_namespace_test.sh RESOLVE_NAME_BINARY
set -eu
binary="$1"
if ! unshare -rmn true 2>/dev/null; then
  echo "private namespaces refused: skipped"
  exit 77
fi
command -v dnsmasq >/dev/null 2>&1 || { echo "dnsmasq missing: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'nameserver 127.0.0.1\n' > "$work/resolv.conf"
printf '10.77.0.99 fromhosts.test\n' > "$work/hosts"
cat > "$work/inside.sh" <<'INSIDE'
set -eu
work="$1"; binary="$2"
ip link set lo up
ip link add brontile0 type veth peer name brontile1
ip addr add 10.77.0.1/24 dev brontile0
ip link set brontile0 up
ip link set brontile1 up
mount --bind "$work/resolv.conf" /etc/resolv.conf
mount --bind "$work/hosts" /etc/hosts
dnsmasq --keep-in-foreground --port=53 --listen-address=127.0.0.1 --bind-interfaces --no-resolv --no-hosts \
  --no-poll --pid-file= --user= --group= --local-ttl=60 --log-queries --address=/dns.test/10.77.0.55 --log-facility="$work/dnsmasq.log" &
server=$!
# Ready once it logged its start.
i=0
until grep -q started "$work/dnsmasq.log" 2>/dev/null; do
  i=$((i + 1))
  if [ "$i" -ge 500 ] || ! kill -0 "$server" 2>/dev/null; then
    echo "dnsmasq did not start"; cat "$work/dnsmasq.log" 2>/dev/null || true; kill "$server" 2>/dev/null || true; exit 1
  fi
  sleep 0.01
done
status=0
"$binary" dns.test fromhosts.test > "$work/out" || status=$?
# Two requests at once share one job (one query per type); the name again comes from the cache.
"$binary" --parallel 2 shared.dns.test shared.dns.test > "$work/parallel" || status=$?
kill "$server"
cat "$work/out" "$work/parallel"
[ "$status" -eq 0 ]
grep -qx 'dns.test 10.77.0.55 dns' "$work/out"
grep -qx 'fromhosts.test 10.77.0.99 hosts' "$work/out"
[ "$(cat "$work/parallel")" = "$(printf 'shared.dns.test 10.77.0.55 dns\nshared.dns.test 10.77.0.55 dns\nshared.dns.test 10.77.0.55 cache\nshared.dns.test 10.77.0.55 cache')" ]
[ "$(grep -c 'query\[A\] shared.dns.test' "$work/dnsmasq.log")" -eq 1 ]
INSIDE
unshare -rmn sh "$work/inside.sh" "$work" "$binary"
