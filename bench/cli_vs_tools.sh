#!/usr/bin/env bash
# Times `netdetect check` against curl and ping on the same loopback target,
# whole process against whole process, with hyperfine (medians: the machine
# may be shared), and compares the peak
# resident size of `check --probe icmp` with that of `ping -c 1`.
#   bench/cli_vs_tools.sh [path/to/netdetect] [runs]
# BASELINE=path/to/other/netdetect times that one too, in the same run (the
# commands of both interleaved by hyperfine's order, one after the other).
# Needs hyperfine, curl, ping and GNU time (apt-get install hyperfine curl iputils-ping time),
# and root for port 80 and for the ICMP probe.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cli="${1:-$root/build/native/cli/netdetect}"
runs="${2:-100}"
[[ -x "$cli" ]] || { echo "no netdetect at $cli (build it: scripts/netdetect --version)" >&2; exit 2; }
for tool in hyperfine curl ping python3 /usr/bin/time; do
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
ping="ping -c 1 -W 1 -q $addr"
commands=("$check --probe http" "$check --probe connect" "curl -s -o /dev/null $url" "$check --probe icmp" "$ping")
if [[ -n "${BASELINE:-}" ]]; then
  base="$BASELINE check --config /dev/null --server http://$addr/"
  commands+=("$base --probe http" "$base --probe connect" "$base --probe icmp")
fi

# The HTTP probe waits for the reply until the socket becomes readable, so it
# pays the server's answer time as curl does; the connect and ICMP checks
# show the command's own cost.
hyperfine -N --warmup 10 --runs "$runs" --export-json "$doc/times.json" "${commands[@]}" >&2
python3 - "$doc/times.json" "${commands[@]}" <<'PY'
import json, statistics, subprocess, sys
times = [x["median"] * 1e3 for x in json.load(open(sys.argv[1]))["results"]]
commands = sys.argv[2:]

def peak_kb(command, runs=20):
    """Median peak resident size of the command. Through GNU time, whose own
    size (about 1 MB) is below both: the kernel's count of a child started
    straight from Python would carry Python's size across the exec."""
    sizes = []
    for _ in range(runs):
        done = subprocess.run(["/usr/bin/time", "-f", "%M"] + command.split(),
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        sizes.append(int(done.stderr.split()[-1]))
    return statistics.median(sizes)

def rows(label, http, connect, icmp, curl, ping):
    print(f"{label}check --probe http:    {http:7.2f} ms  ratio to curl {http / curl:.2f}")
    print(f"{label}check --probe connect: {connect:7.2f} ms  ratio to curl {connect / curl:.2f}")
    print(f"{label}check --probe icmp:    {icmp:7.2f} ms  ratio to ping {icmp / ping:.2f}")

http, connect, curl, icmp, ping = times[:5]
rows("", http, connect, icmp, curl, ping)
print(f"curl:                  {curl:7.2f} ms")
print(f"ping -c 1 -W 1:        {ping:7.2f} ms")
sizes = [peak_kb(commands[3]), peak_kb(commands[4])]
if len(times) > 5:
    sizes.append(peak_kb(commands[7]))
print(f"peak resident size: check --probe icmp {sizes[0]} kB, ping -c 1 {sizes[1]} kB: ratio {sizes[0] / sizes[1]:.2f}")
if len(times) > 5:
    rows("baseline ", *times[5:8], curl, ping)
    print(f"baseline peak resident size: check --probe icmp {sizes[2]} kB: ratio {sizes[2] / sizes[1]:.2f}")
PY
