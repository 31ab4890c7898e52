#!/usr/bin/env bash
# Counts how often `netdetect watch` probes its server while unrelated links
# come and go, the network itself staying up.
#
# A namespace made here holds one end of a veth pair (eth0, 10.232.10.1/24,
# with a carrier from the other end, which stays in a namespace of its own)
# and a TCP server on that address that counts the connections it accepts.
# The watch runs in the first namespace with that server as its only one,
# Internet events wanted (the default), the connect probe. Once it has
# reported the Internet, a link (ifb) is added and removed RATE times a
# second for DURATION seconds (`ip -batch`, fed line by line); every add and
# every remove is a link change the system notifies. The script prints the
# server's connections (sweeps) and the module's passes (its trace of the
# pass's states) per second over that time, and the same for as long with
# nothing changing. Nothing leaves the two namespaces; both are removed on
# exit.
#   bench/churn.sh [path/to/netdetect]      RATE=50 DURATION=20
# Needs root, iproute2 and python3.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/flap_namespaces.sh"
start_flap_bench "ndbench-churn-$$" "ndbench-chpp-$$" 10.232.10.1/24 "$@"

RATE="${RATE:-50}" DURATION="${DURATION:-20}" python3 - "$cli" "$ns" <<'PY'
import os, subprocess, sys, threading, time

cli, ns = sys.argv[1], sys.argv[2]
rate, seconds = int(os.environ["RATE"]), int(os.environ["DURATION"])
workers = 8
inside = ["ip", "netns", "exec", ns]

# The server counts accepted connections and prints the count when asked
# (a line on its standard input).
server_code = r'''
import socket, sys, threading
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("10.232.10.1", 8080)); s.listen(64)
count = 0
def accept():
    global count
    while True:
        c, _ = s.accept(); count += 1; c.close()
threading.Thread(target=accept, daemon=True).start()
print("ready", flush=True)
for _ in sys.stdin:
    print(count, flush=True)
'''
server = subprocess.Popen(inside + ["python3", "-c", server_code], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, text=True)
assert server.stdout.readline().strip() == "ready"
def accepted():
    server.stdin.write("\n"); server.stdin.flush()
    return int(server.stdout.readline())

watch = subprocess.Popen(inside + [cli, "watch", "--json", "--config", "/dev/null", "--probe", "connect",
                                   "--server", "http://10.232.10.1:8080/", "--trace", "500"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
lock = threading.Lock()
passes = 0
inet_seen = threading.Event()
def read_traces():
    global passes
    for line in watch.stderr:
        if "m_NetState:" in line:
            with lock:
                passes += 1
def read_events():
    for line in watch.stdout:
        if '"internet_available"' in line:
            inet_seen.set()
threading.Thread(target=read_traces, daemon=True).start()
threading.Thread(target=read_events, daemon=True).start()
if not inet_seen.wait(30):
    sys.exit("the watch never found the Internet")
time.sleep(1)

def measure(churn):
    with lock:
        passes0 = passes
    sweeps0 = accepted()
    start = time.monotonic()
    if churn:
        # Adding and removing a link takes the kernel tens of milliseconds;
        # WORKERS batches, each with a link of its own, keep up the rate.
        batches = [subprocess.Popen(["ip", "-n", ns, "-batch", "-"], stdin=subprocess.PIPE, text=True)
                   for _ in range(workers)]
        for i in range(rate * seconds):
            due = start + i / rate
            time.sleep(max(0.0, due - time.monotonic()))
            w = i % workers
            batches[w].stdin.write(f"link add churn{w} type ifb\nlink del churn{w}\n")
            batches[w].stdin.flush()
        for batch in batches:
            batch.stdin.close()
            batch.wait()
    else:
        time.sleep(seconds)
    elapsed = time.monotonic() - start
    with lock:
        p = passes - passes0
    s = accepted() - sweeps0
    return s / elapsed, p / elapsed, elapsed

for churn, words in ((True, f"links added and removed {rate} times a second"), (False, "nothing changing")):
    sweeps, passes_per_s, elapsed = measure(churn)
    print(f"{words}, {elapsed:.1f} s: {sweeps:.2f} sweeps per second, {passes_per_s:.2f} passes per second")
    if churn and elapsed > seconds * 1.1:
        print(f"  (the kernel kept up {rate * seconds / elapsed:.0f} a second, not {rate})")

watch.terminate()
watch.wait(timeout=30)
server.terminate()
PY
