#!/usr/bin/env bash
# Times `netdetect check` against curl and ping on the same loopback target,
# whole process against whole process, with hyperfine.
#   bench/cli_vs_tools.sh [path/to/netdetect] [runs]
# Needs hyperfine, curl and ping (apt-get install hyperfine curl iputils-ping),
# and root for port 80 and for the ICMP probe.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cli="${1:-$root/build/native/cli/netdetect}"
runs="${2:-100}"
[[ -x "$cli" ]] || { echo "no netdetect at $cli (build it: scripts/netdetect --version)" >&2; exit 2; }
for tool in hyperfine curl ping python3; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }
done
[[ $EUID -eq 0 ]] || { echo "needs root: port 80 and ICMP" >&2; exit 2; }

# The module sends its HTTP request only to port 80: the server takes port 80
# on an address of its own in 127.0.0.0/8, so both sides send a request.
doc="$(mktemp -d)"
mkdir -p "$doc/index" && echo '<master/>' > "$doc/index/master.xml"
addr="127.$((RANDOM % 200 + 20)).$((RANDOM % 250 + 1)).1"
python3 -m http.server 80 --bind "$addr" --directory "$doc" >/dev/null 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; rm -rf "$doc"' EXIT
for _ in $(seq 50); do curl -s -o /dev/null "http://$addr/" && break; sleep 0.1; done

# curl asks for the path the module's probe requests; the command is given
# the server alone (a URL's path is not used, and would be said on stderr).
url="http://$addr/index/master.xml"
check="$cli check --config /dev/null --server http://$addr/"
$check --probe http >/dev/null || { echo "netdetect check failed against http://$addr/" >&2; exit 1; }

# The HTTP probe waits for the reply until the socket becomes readable, so it
# pays the server's answer time as curl does; the connect and ICMP checks
# show the command's own cost.
hyperfine -N --warmup 10 --runs "$runs" --export-json "$doc/times.json" \
  "$check --probe http" "$check --probe connect" "curl -s -o /dev/null $url" \
  "$check --probe icmp" "ping -c 1 -q $addr" >&2
python3 - "$doc/times.json" <<'PY'
import json, sys
r = [x["mean"] * 1e3 for x in json.load(open(sys.argv[1]))["results"]]
http, connect, curl, icmp, ping = r
print(f"check --probe http:    {http:7.2f} ms  ratio to curl {http / curl:.2f}")
print(f"check --probe connect: {connect:7.2f} ms  ratio to curl {connect / curl:.2f}")
print(f"curl:                  {curl:7.2f} ms")
print(f"check --probe icmp:    {icmp:7.2f} ms  ratio to ping {icmp / ping:.2f}")
print(f"ping -c 1:             {ping:7.2f} ms")
PY
