#!/usr/bin/env bash
# Flaps a link many times under `netdetect watch --verbose --json` and follows
# the command's resident size, which must stay flat once it has settled.
#
# A namespace made here holds one end of a veth pair (eth0, 10.233.9.1/24)
# and a TCP server on that address; the other end stays up in a namespace of
# its own, so that eth0 has a carrier while it is up. The watch runs in the
# first namespace with that server as its only one (connect probe), its
# output read and counted. The link is taken down and up FLAPS times, each
# state held HOLD_MS; VmRSS of the command is read every SAMPLE flaps. At the
# end: the size after SETTLE flaps, the last, the highest and lowest after
# SETTLE, and how many events the watch printed. Nothing leaves the two
# namespaces; both are removed on exit.
#   bench/flap_soak.sh [path/to/netdetect]    FLAPS=10000 HOLD_MS=20 SAMPLE=250 SETTLE=500
# Needs root, iproute2 and python3.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/flap_namespaces.sh"
start_flap_bench "ndbench-soak-$$" "ndbench-sokp-$$" 10.233.9.1/24 "$@"

FLAPS="${FLAPS:-10000}" HOLD_MS="${HOLD_MS:-20}" SAMPLE="${SAMPLE:-250}" SETTLE="${SETTLE:-500}" \
  python3 - "$cli" "$ns" <<'PY'
import collections, os, re, subprocess, sys, threading, time

cli, ns = sys.argv[1], sys.argv[2]
flaps, hold = int(os.environ["FLAPS"]), int(os.environ["HOLD_MS"]) / 1000
sample, settle = int(os.environ["SAMPLE"]), int(os.environ["SETTLE"])
inside = ["ip", "netns", "exec", ns]

server = subprocess.Popen(inside + ["python3", "-m", "http.server", "8080", "--bind", "10.233.9.1"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
# `ip netns exec` execs the command: its pid is the watch's.
watch = subprocess.Popen(inside + [cli, "watch", "--verbose", "--json", "--config", "/dev/null",
                                   "--probe", "connect", "--server", "http://10.233.9.1:8080/"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
events = collections.Counter()  # updated by the reader thread alone
def read():
    for line in watch.stdout:
        events.update(re.findall(r'"event":"([a-z_]+)"', line))
threading.Thread(target=read, daemon=True).start()

def rss_kb():
    with open(f"/proc/{watch.pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])

end = time.monotonic() + 30
while time.monotonic() < end and events["internet_available"] == 0:
    time.sleep(0.05)
if events["internet_available"] == 0:
    sys.exit("the watch never reached the server")

# One `ip` process reads every command from a pipe: a flap costs the two
# commands and the holds, not two process starts.
ip = subprocess.Popen(["ip", "-n", ns, "-batch", "-"], stdin=subprocess.PIPE, text=True)
def link(state):
    ip.stdin.write(f"link set eth0 {state}\n")
    ip.stdin.flush()
    time.sleep(hold)

samples = [(0, rss_kb())]
started = time.monotonic()
for i in range(1, flaps + 1):
    link("down")
    link("up")
    if i % sample == 0 or i == settle:
        samples.append((i, rss_kb()))
elapsed = time.monotonic() - started
ip.stdin.close()
ip.wait()
time.sleep(1)  # the last events
samples.append((flaps, rss_kb()))

watch.terminate()
watch.wait(timeout=30)
server.terminate()

for n, kb in samples:
    print(f"after {n:6d} flaps: VmRSS {kb} kB")
late = [kb for n, kb in samples if n >= settle]
at_settle = next(kb for n, kb in samples if n >= settle)
print(f"{flaps} flaps of {2 * hold * 1000:.0f} ms in {elapsed:.0f} s; events: " +
      ", ".join(f"{k} {v}" for k, v in sorted(events.items())))
print(f"VmRSS after {settle} flaps {at_settle} kB, at the end {late[-1]} kB: "
      f"{late[-1] - at_settle:+d} kB; highest {max(late)}, lowest {min(late)} after {settle} "
      f"(spread {max(late) - min(late)} kB)")
PY
