#!/usr/bin/env bash
# Times one `netdetect check` (default servers) on a link that is up while no
# name server answers: inside a namespace made here, whose resolv.conf names
# an address on its veth link with a permanent neighbour entry pointing at a
# hardware address nobody has, so every query is lost without an error. The
# resolver keeps its defaults (5 s, 2 tries). Nothing leaves the namespace.
#   bench/no_name_server.sh [path/to/netdetect]
# Needs root (namespaces) and GNU time.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cli="${1:-$root/build/native/cli/netdetect}"
[[ -x "$cli" ]] || { echo "no netdetect at $cli (build it: scripts/netdetect --version)" >&2; exit 2; }
[[ $EUID -eq 0 ]] || { echo "needs root: network namespaces" >&2; exit 2; }

ns="ndbench-nons-$$"
outer="ndbn$$o"
trap 'ip link del "$outer" 2>/dev/null; ip netns del "$ns" 2>/dev/null; rm -rf "/etc/netns/$ns"' EXIT
ip netns add "$ns"
ip link add "$outer" type veth peer name eth0 netns "$ns"
ip link set "$outer" up
ip -n "$ns" link set lo up
ip -n "$ns" link set eth0 up
ip -n "$ns" addr add 10.231.9.1/24 dev eth0
ip -n "$ns" neigh replace 10.231.9.9 lladdr 02:00:5e:00:53:01 dev eth0 nud permanent
mkdir -p "/etc/netns/$ns"
echo "nameserver 10.231.9.9" >"/etc/netns/$ns/resolv.conf"

/usr/bin/time -f "check, no name server answering: %e s" \
  ip netns exec "$ns" "$cli" check --config /dev/null || true
