#!/usr/bin/env bash
# What watch --metrics costs, beside watch without it, both watching the same
# loopback server (the Internet on: the module's 10 s pause between passes):
#  - CPU per scrape: the command's user and system time (/proc/PID/stat) over
#    SCRAPES scrapes, less what the run without metrics spent in the same time;
#  - system calls while nothing changes and nobody scrapes: strace -f for
#    SECONDS, by thread, for both;
#  - resident size (VmRSS) of both after start and after the scrapes.
#   bench/metrics_cost.sh [path/to/netdetect]
# SCRAPES (default 5000) and TRACE_SECONDS (default 30) change the runs. Needs
# root (port 80), python3 and strace.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cli="${1:-$root/build/native/cli/netdetect}"
scrapes="${SCRAPES:-5000}"
seconds="${TRACE_SECONDS:-30}"
[[ -x "$cli" ]] || { echo "no netdetect at $cli (build it: scripts/netdetect --version)" >&2; exit 2; }
for tool in python3 strace; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }
done
[[ $EUID -eq 0 ]] || { echo "needs root: port 80" >&2; exit 2; }

work="$(mktemp -d)"
pids=()
trap 'for p in "${pids[@]}"; do kill -INT "$p" 2>/dev/null || true; done; kill "${pids[0]}" 2>/dev/null || true; wait; rm -rf "$work"' EXIT

# The HTTP probe goes to port 80 alone: a server of its own on an address of
# its own in 127.0.0.0/8.
addr="127.$((RANDOM % 200 + 20)).$((RANDOM % 250 + 1)).1"
port=$((20000 + RANDOM % 20000))
python3 -m http.server 80 --bind "$addr" --directory "$work" >/dev/null 2>&1 &
pids+=($!)
common=(watch --config /dev/null --server "http://$addr/" --probe-interval 0)
"$cli" "${common[@]}" >"$work/plain.out" 2>&1 &
plain=$!
pids+=($plain)
"$cli" "${common[@]}" --metrics "127.0.0.1:$port" --metrics-file "$work/netdetect.prom" >"$work/metrics.out" 2>&1 &
metrics=$!
pids+=($metrics)
for _ in $(seq 100); do
  grep -q "internet available" "$work/plain.out" && grep -q "internet available" "$work/metrics.out" && break
  sleep 0.1
done
sleep 1

python3 - "$plain" "$metrics" "$port" "$scrapes" "$seconds" "$work" <<'PY'
import os, re, subprocess, sys, time, urllib.request
from collections import Counter

plain, metrics, port, scrapes, seconds, work = (int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]),
                                                 int(sys.argv[4]), int(sys.argv[5]), sys.argv[6])
tick = os.sysconf("SC_CLK_TCK")

def cpu(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / tick  # utime + stime, seconds

def rss_kib(pid):
    return int(re.search(r"VmRSS:\s+(\d+)", open(f"/proc/{pid}/status").read()).group(1))

def threads(pid):
    return {int(t): open(f"/proc/{pid}/task/{t}/comm").read().strip() for t in os.listdir(f"/proc/{pid}/task")}

rss_start = rss_kib(plain), rss_kib(metrics)

# Idle: who makes system calls while nothing changes and nobody scrapes.
def traced(pid):
    out = os.path.join(work, f"strace-{pid}")
    subprocess.run(["timeout", "-s", "INT", str(seconds), "strace", "-f", "-p", str(pid), "-o", out],
                   stderr=subprocess.DEVNULL)
    names = threads(pid)
    calls = Counter()
    for line in open(out):
        m = re.match(r"(\d+)\s+(?:<\.\.\. )?(\w+)", line)
        if m and "resumed" not in line and m.group(2) != "restart_syscall":
            calls[names.get(int(m.group(1)), "?")] += 1
    return calls

for label, pid in (("without metrics", plain), ("with metrics", metrics)):
    calls = traced(pid)
    total = sum(calls.values())
    by = ", ".join(f"{name} {n}" for name, n in sorted(calls.items(), key=lambda x: -x[1]))
    print(f"system calls in {seconds} s, idle, {label}: {total} ({by})")

# Scrapes: CPU of the command per scrape, less the idle CPU of the run
# without metrics over the same time.
url = f"http://127.0.0.1:{port}/metrics"
size = len(urllib.request.urlopen(url).read())
before = cpu(metrics), cpu(plain)
start = time.monotonic()
for _ in range(scrapes):
    urllib.request.urlopen(url).read()
wall = time.monotonic() - start
after = cpu(metrics), cpu(plain)
spent = (after[0] - before[0]) - (after[1] - before[1])
print(f"{scrapes} scrapes of {size} bytes in {wall:.1f} s: {spent * 1e3 / scrapes:.3f} ms of the command's CPU "
      f"per scrape (with metrics {after[0] - before[0]:.2f} s, without {after[1] - before[1]:.2f} s over the same time)")
rss_end = rss_kib(plain), rss_kib(metrics)
print(f"resident size after start: without metrics {rss_start[0]} KiB, with {rss_start[1]} KiB "
      f"(+{rss_start[1] - rss_start[0]} KiB)")
print(f"resident size after the scrapes: without metrics {rss_end[0]} KiB, with {rss_end[1]} KiB "
      f"(+{rss_end[1] - rss_end[0]} KiB)")
PY
