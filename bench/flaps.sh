#!/usr/bin/env bash
# Flaps a link under `netdetect watch --json` and counts what the command
# reports, then measures how busy an idle watch keeps the machine.
#
# A namespace made here holds one end of a veth pair (eth0, 10.232.9.1/24)
# and a TCP server on that address; the other end stays in a namespace of its
# own, up, so that eth0 has a carrier. The watch runs in the first namespace
# with that server as its only one. The link is taken down and up
# FLAPS times (2 s down, 2 s up, plus a random 0-1 s, so that the flaps fall
# at random points of the module's pauses); for each `ip link set` the
# latency to the matching event is taken. Then, network up and nothing
# changing, `strace -f -c` counts the watch's system calls for IDLE_SECONDS.
# Nothing leaves the two namespaces; both are removed on exit.
#   bench/flaps.sh [path/to/netdetect]      FLAPS=20 IDLE_SECONDS=30 WATCH_ARGS=
# WATCH_ARGS adds options to the watch (--net: network events only).
# Needs root, iproute2, strace and python3.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cli="${1:-$root/build/native/cli/netdetect}"
[[ -x "$cli" ]] || { echo "no netdetect at $cli (build it: scripts/netdetect --version)" >&2; exit 2; }
[[ $EUID -eq 0 ]] || { echo "needs root: network namespaces" >&2; exit 2; }
command -v strace >/dev/null || { echo "needs strace" >&2; exit 2; }

source "$root/bench/flap_namespaces.sh"
make_flap_namespaces "ndbench-flap-$$" "ndbench-flpp-$$" 10.232.9.1/24

FLAPS="${FLAPS:-20}" IDLE_SECONDS="${IDLE_SECONDS:-30}" WATCH_ARGS="${WATCH_ARGS:-}" \
  python3 - "$cli" "$ns" <<'PY'
import os, random, re, signal, statistics, subprocess, sys, threading, time

cli, ns = sys.argv[1], sys.argv[2]
flaps, idle = int(os.environ["FLAPS"]), int(os.environ["IDLE_SECONDS"])
extra = os.environ["WATCH_ARGS"].split()
inside = ["ip", "netns", "exec", ns]

server = subprocess.Popen(inside + ["python3", "-m", "http.server", "8080", "--bind", "10.232.9.1"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
watch = subprocess.Popen(inside + [cli, "watch", "--json", "--config", "/dev/null", "--probe", "connect",
                                   "--server", "http://10.232.9.1:8080/"] + extra,
                         stdout=subprocess.PIPE, text=True)
events = []  # (arrival time, event name)
lock = threading.Lock()
def read():
    for line in watch.stdout:
        m = re.search(r'"event":"([a-z_]+)"', line)
        if m:
            with lock:
                events.append((time.monotonic(), m.group(1)))
threading.Thread(target=read, daemon=True).start()

def wait_for(name, since, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        with lock:
            if any(t >= since and e == name for t, e in events):
                return True
        time.sleep(0.01)
    return False

if not wait_for("network_available", 0, 30):
    sys.exit("the watch never found the network")
time.sleep(1)

# The time before the command: the module may report the change before
# `ip` has exited.
def link(state):
    before = time.monotonic()
    subprocess.run(["ip", "-n", ns, "link", "set", "eth0", state], check=True)
    return before

changes = []  # (time of the command, event expected)
for _ in range(flaps):
    changes.append((link("down"), "network_unavailable"))
    time.sleep(2)
    changes.append((link("up"), "network_available"))
    time.sleep(2 + random.random())
if flaps:
    time.sleep(11)  # room for the last reports, past a whole pause

with lock:
    seen = list(events)
def latencies(expected):
    found = []
    for i, (t, name) in enumerate(changes):
        if name != expected:
            continue
        until = changes[i + 1][0] if i + 1 < len(changes) else float("inf")
        hits = [at for at, e in seen if e == expected and t <= at < until]
        if hits:
            found.append((hits[0] - t) * 1000)
    return found
def pct(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]
for name, words in () if not flaps else (("network_unavailable", "link down -> network not available"),
                    ("network_available", "link up   -> network available")):
    got = latencies(name)
    line = f"{words}: {len(got)} of {flaps} reported"
    if got:
        line += (f"; latency p50 {statistics.median(got):.0f} ms, p95 {pct(got, 95):.0f} ms, "
                 f"max {max(got):.0f} ms")
    print(line)

# Idle: the network up, nothing changing.
time.sleep(2)
pid = subprocess.run(["pgrep", "-f", "-n", "^" + re.escape(cli) + " watch"], capture_output=True,
                     text=True).stdout.split()[0]
trace = subprocess.Popen(["strace", "-f", "-c", "-p", pid], stderr=subprocess.PIPE, text=True)
time.sleep(idle)
trace.send_signal(signal.SIGINT)
summary = trace.communicate()[1]
# The last line: % time, seconds, usecs/call, calls, [errors,] "total".
totals = [l.split() for l in summary.splitlines() if l.split()[-1:] == ["total"]]
calls = int(totals[-1][3]) if totals else 0
print(f"idle watch: {calls} system calls in {idle} s = {calls / idle:.2f} per second")
print(summary, file=sys.stderr)

watch.send_signal(signal.SIGINT)
watch.wait(timeout=30)
server.terminate()
PY
