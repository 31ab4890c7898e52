# Sourced by the link-flap benchmarks, which set $root first: the command to
# measure, and two network namespaces of this run joined by a veth pair. The first ($ns) holds eth0 with the address given,
# up; the second ($peer) holds the other end, up, so that eth0 has a carrier
# while it is up. Both, and whatever runs inside them, are removed on exit.
#   make_flap_namespaces NS-NAME PEER-NAME ADDRESS/PREFIX
# The start of each: $cli, the benchmark's own argument or the native build's
# command, checked with root's rights, then the namespaces.
#   start_flap_bench NS-NAME PEER-NAME ADDRESS/PREFIX [path/to/netdetect]
start_flap_bench() {
  cli="${4:-$root/build/native/cli/netdetect}"
  [[ -x "$cli" ]] || { echo "no netdetect at $cli (build it: scripts/netdetect --version)" >&2; exit 2; }
  [[ $EUID -eq 0 ]] || { echo "needs root: network namespaces" >&2; exit 2; }
  make_flap_namespaces "$1" "$2" "$3"
}

make_flap_namespaces() {
  ns="$1"
  peer="$2"
  trap remove_flap_namespaces EXIT
  ip netns add "$ns"
  ip netns add "$peer"
  # Both ends would get index 2 in their fresh namespaces, and the kernel takes
  # a veth whose peer has its own index for a device without a peer: it then
  # batches its carrier reports for up to a second. A spare link in the peer's
  # namespace gives the ends different indexes, as on any machine.
  ip -n "$peer" link add spare0 type veth peer name spare1
  ip -n "$ns" link add eth0 type veth peer name eth0 netns "$peer"
  ip -n "$ns" link set lo up
  ip -n "$peer" link set eth0 up
  ip -n "$ns" addr add "$3" dev eth0
  ip -n "$ns" link set eth0 up
}

remove_flap_namespaces() {
  ip netns pids "$ns" 2>/dev/null | xargs -r kill 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
  ip netns del "$peer" 2>/dev/null || true
}
