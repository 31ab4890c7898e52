#!/usr/bin/env bash
# What asking the servers staggered costs and saves.
#   bench/stagger.sh [path/to/netdetect] [runs]
# 1. Against loopback servers that answer: `check` with three servers, the
#    first answering, beside `check` with that one server and curl
#    (hyperfine medians), and the requests each server got over all runs.
# 2. In a namespace of this run whose servers drop everything (their
#    neighbour entries point at a hardware address nobody has): the time of
#    `check` for 1, 2, 3 and 10 servers, each once, side by side.
# BASELINE=path/to/other/netdetect runs that one too, in both parts.
# Needs root (port 80, namespaces), hyperfine, curl, python3.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cli="${1:-$root/build/native/cli/netdetect}"
runs="${2:-100}"
[[ -x "$cli" ]] || { echo "no netdetect at $cli (build it: scripts/netdetect --version)" >&2; exit 2; }
for tool in hyperfine curl python3 ip; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }
done
[[ $EUID -eq 0 ]] || { echo "needs root: port 80 and namespaces" >&2; exit 2; }

work="$(mktemp -d)"
ns="ndstagger$$"
peer="ndstaggerp$$"
servers=()
# The namespace pair of the link-flap benchmarks (part 2).
source "$root/bench/flap_namespaces.sh"
cleanup() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
  remove_flap_namespaces
  rm -rf "$work"
}
trap cleanup EXIT

# ---- 1. Loopback servers that answer ----------------------------------------
# Each on port 80 of an address of its own, logging one line per request.
mkdir -p "$work/doc/index" && echo '<master/>' > "$work/doc/index/master.xml"
base="127.$((RANDOM % 200 + 20)).$((RANDOM % 250 + 1))"
for n in 1 2 3; do
  python3 -m http.server 80 --bind "$base.$n" --directory "$work/doc" >/dev/null 2>>"$work/log$n" &
  servers+=($!)
done
for n in 1 2 3; do
  for _ in $(seq 50); do curl -s -o /dev/null "http://$base.$n/" && break; sleep 0.1; done
done
: > "$work/log1"; : > "$work/log2"; : > "$work/log3"

args="check --config /dev/null --probe http"
three="--server http://$base.1/ --server http://$base.2/ --server http://$base.3/"
commands=("$cli $args $three" "$cli $args --server http://$base.1/" "curl -s -o /dev/null http://$base.1/index/master.xml")
if [[ -n "${BASELINE:-}" ]]; then
  commands+=("$BASELINE $args $three" "$BASELINE $args --server http://$base.1/")
fi
hyperfine -N --warmup 10 --runs "$runs" --export-json "$work/times.json" "${commands[@]}" >&2
requests() { grep -c '"GET ' "$work/log$1" || true; }
r1=$(requests 1) r2=$(requests 2) r3=$(requests 3)
python3 - "$work/times.json" "$runs" "$r1" "$r2" "$r3" "${BASELINE:+baseline}" <<'PY'
import json, sys
times = [x["median"] * 1e3 for x in json.load(open(sys.argv[1]))["results"]]
runs = int(sys.argv[2]); r1, r2, r3 = map(int, sys.argv[3:6])
three, one, curl = times[:3]
print(f"check, 3 servers, the first answering: {three:6.2f} ms  ratio to curl {three / curl:.2f}")
print(f"check, 1 server:                       {one:6.2f} ms  ratio to curl {one / curl:.2f}")
print(f"curl:                                  {curl:6.2f} ms")
if len(times) > 3:
    print(f"baseline check, 3 servers:             {times[3]:6.2f} ms  ratio to curl {times[3] / curl:.2f}")
    print(f"baseline check, 1 server:              {times[4]:6.2f} ms  ratio to curl {times[4] / curl:.2f}")
# Every command that names the first server sends it one request per run,
# warm-ups included; the second and third must have none.
print(f"requests over all runs: first server {r1}, second {r2}, third {r3}")
PY

# ---- 2. Servers that drop everything -----------------------------------------
make_flap_namespaces "$ns" "$peer" 10.78.0.1/24
trap cleanup EXIT  # the servers and the work folder too, not the namespaces alone
for _ in $(seq 50); do [[ "$(ip netns exec "$ns" cat /sys/class/net/eth0/carrier)" == 1 ]] && break; sleep 0.1; done
dropped=()
for n in $(seq 10); do
  ip -n "$ns" neigh add "10.78.0.$((n + 9))" lladdr 02:00:5e:00:53:01 dev eth0 nud permanent
  dropped+=("--server" "http://10.78.0.$((n + 9))/")
done
timed() {  # LABEL NETDETECT COUNT: prints the seconds one check took
  local start end
  start=$(date +%s.%N)
  ip netns exec "$ns" "$2" check --config /dev/null "${dropped[@]:0:$((2 * $3))}" >/dev/null || true
  end=$(date +%s.%N)
  awk -v label="$1" -v count="$3" -v s="$start" -v e="$end" 'BEGIN { printf "%s %s servers: %.2f s\n", label, count, e - s }'
}
checks=()
for count in 1 2 3 10; do
  timed "check" "$cli" "$count" > "$work/drop.$count" &
  checks+=($!)
  if [[ -n "${BASELINE:-}" ]]; then
    timed "baseline check" "$BASELINE" "$count" > "$work/drop.base.$count" &
    checks+=($!)
  fi
done
wait "${checks[@]}"
cat "$work"/drop.[0-9]* | sort -t' ' -k2n
if [[ -n "${BASELINE:-}" ]]; then cat "$work"/drop.base.* | sort -t' ' -k3n; fi
