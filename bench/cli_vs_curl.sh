#!/usr/bin/env bash
# Times `netdetect check` against curl fetching from the same loopback HTTP
# server, whole process against whole process. Uses hyperfine when it is
# installed (apt-get install hyperfine), else a plain loop.
#   bench/cli_vs_curl.sh [path/to/netdetect] [runs]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cli="${1:-$root/build/native/cli/netdetect}"
runs="${2:-200}"
[[ -x "$cli" ]] || { echo "no netdetect at $cli (build it: scripts/netdetect --version)" >&2; exit 2; }

# The module sends its HTTP request only to port 80; as root the server
# takes port 80 on an address of its own in 127.0.0.0/8, so that both sides
# send the same request. Otherwise it takes a free port and the check makes
# a TCP connection alone.
doc="$(mktemp -d)"
mkdir -p "$doc/index" && echo '<master/>' > "$doc/index/master.xml"
if [[ $EUID -eq 0 ]]; then
  addr="127.$((RANDOM % 200 + 20)).$((RANDOM % 250 + 1)).1" port=80 probe=http
else
  addr=127.0.0.1 port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])') probe=connect
fi
python3 -m http.server "$port" --bind "$addr" --directory "$doc" >/dev/null 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; rm -rf "$doc"' EXIT
for _ in $(seq 50); do curl -s -o /dev/null "http://$addr:$port/" && break; sleep 0.1; done

url="http://$addr:$port/index/master.xml"
check="$cli check --config /dev/null --server $url --probe $probe"
connect="$cli check --config /dev/null --server $url --probe connect"
fetch="curl -s -o /dev/null $url"
$check >/dev/null || { echo "netdetect check failed against $url" >&2; exit 1; }
# The HTTP probe looks for the reply at once and then every 100 ms, so it
# costs about 100 ms on any server that does not answer within the first
# look; the connect-only check shows the command's own cost.

if command -v hyperfine >/dev/null; then
  hyperfine -N --warmup 10 --runs "$runs" --export-json "$doc/times.json" "$check" "$connect" "$fetch" >&2
  python3 - "$doc/times.json" "$probe" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
a, c, b = (x["mean"] * 1e3 for x in r)
print(f"netdetect check --probe {sys.argv[2]}: {a:.2f} ms  ratio to curl: {a / b:.2f}")
print(f"netdetect check --probe connect: {c:.2f} ms  ratio to curl: {c / b:.2f}")
print(f"curl: {b:.2f} ms")
PY
else
  mean_ms() {
    local start end
    start=$(date +%s%N)
    for _ in $(seq "$runs"); do $1 >/dev/null; done
    end=$(date +%s%N)
    echo $(( (end - start) / runs / 1000 ))
  }
  a=$(mean_ms "$check") c=$(mean_ms "$connect") b=$(mean_ms "$fetch")
  awk -v a="$a" -v c="$c" -v b="$b" -v p="$probe" 'BEGIN {
    printf "netdetect check --probe %s: %.2f ms  ratio to curl: %.2f\n", p, a/1000, a/b
    printf "netdetect check --probe connect: %.2f ms  ratio to curl: %.2f\n", c/1000, c/b
    printf "curl: %.2f ms\n", b/1000 }'
fi
