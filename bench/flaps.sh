#!/usr/bin/env bash
# Flaps a link under `netdetect watch --json` and times what the command
# reports, then counts the system calls of an idle watch.
#
# A namespace made here holds one end of a veth pair (eth0, 10.232.9.1/24)
# and a TCP server on that address; the other end stays in a namespace of its
# own, up, so that eth0 has a carrier. The watch runs in the first namespace
# with that server as its only one. Two series of flaps: FLAPS flaps of 1 s
# (1 s down, 1 s up), then RANDOM_FLAPS whose down and up times are each
# drawn from 0.05-3 s. For each `ip link set` the latency to the matching
# event is taken (p50, p95, max of each series, up and down), and a change
# with no event, or with more than one, is counted missed or duplicated.
# Then, nothing changing, `strace -f` follows the watch for IDLE_SECONDS with
# the link up and again with it down: all system calls, and those of the
# detection thread (the thread whose timed waits run out: one per pass) per
# pass.
# Nothing leaves the two namespaces; both are removed on exit.
#   bench/flaps.sh [path/to/netdetect]   FLAPS=20 RANDOM_FLAPS=30 IDLE_SECONDS=60 WATCH_ARGS=
# WATCH_ARGS adds options to the watch (--net: network events only).
# Needs root, iproute2, strace and python3.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
command -v strace >/dev/null || { echo "needs strace" >&2; exit 2; }
source "$root/bench/flap_namespaces.sh"
start_flap_bench "ndbench-flap-$$" "ndbench-flpp-$$" 10.232.9.1/24 "$@"

FLAPS="${FLAPS:-20}" RANDOM_FLAPS="${RANDOM_FLAPS:-30}" IDLE_SECONDS="${IDLE_SECONDS:-60}" \
  WATCH_ARGS="${WATCH_ARGS:-}" \
  python3 - "$cli" "$ns" <<'PY'
import collections, os, random, re, signal, statistics, subprocess, sys, threading, time

cli, ns = sys.argv[1], sys.argv[2]
flaps, random_flaps = int(os.environ["FLAPS"]), int(os.environ["RANDOM_FLAPS"])
idle = int(os.environ["IDLE_SECONDS"])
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

def flap_series(count, length):
    changes = []  # (time of the command, event expected)
    for _ in range(count):
        changes.append((link("down"), "network_unavailable"))
        time.sleep(length())
        changes.append((link("up"), "network_available"))
        time.sleep(length())
    return changes

def report(title, changes, settle):
    time.sleep(settle)  # room for the last report
    with lock:
        seen = [(t, e) for t, e in events if e in ("network_available", "network_unavailable")]
    flaps = len(changes) // 2
    for name, words in (("network_unavailable", "down -> network not available"),
                        ("network_available", "up   -> network available")):
        got, missed, duplicated = [], 0, 0
        for i, (t, expected) in enumerate(changes):
            if expected != name:
                continue
            until = changes[i + 1][0] if i + 1 < len(changes) else float("inf")
            hits = [at for at, e in seen if e == expected and t <= at < until]
            missed += not hits
            duplicated += len(hits) > 1
            if hits:
                got.append((hits[0] - t) * 1000)
        line = f"{title}, {words}: {len(got)} of {flaps} reported, {missed} missed, {duplicated} duplicated"
        if got:
            line += (f"; latency p50 {statistics.median(got):.1f} ms, p95 {pct(got, 95):.1f} ms, "
                     f"max {max(got):.1f} ms")
        print(line, flush=True)

def pct(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]

if flaps:
    report(f"{flaps} flaps of 1 s", flap_series(flaps, lambda: 1.0), 1)
if random_flaps:
    report(f"{random_flaps} flaps of 0.05-3 s", flap_series(random_flaps, lambda: random.uniform(0.05, 3)), 1)
link("up")

# Idle: nothing changing, the link up and then down. Every call is counted
# once (a call that another thread's line interrupts continues on a
# "resumed" line); each idle pass ends in a pause that runs out (a timed
# futex wait answering ETIMEDOUT), which counts the passes.
pid = subprocess.run(["pgrep", "-f", "-n", "^" + re.escape(cli) + " watch"], capture_output=True,
                     text=True).stdout.split()[0]
for state in ("up", "down") if idle else ():
    out = f"/tmp/ndbench-flaps-{os.getpid()}.strace"
    link(state)
    time.sleep(12)  # past the pass of the change and a whole pause
    trace = subprocess.Popen(["strace", "-f", "-qq", "-o", out, "-p", pid])
    time.sleep(idle)
    trace.send_signal(signal.SIGINT)
    trace.wait()
    with open(out) as f:
        raw = f.read().splitlines()
    os.unlink(out)
    names = collections.Counter()
    per_thread = collections.Counter()
    timeouts = collections.Counter()
    for l in raw:
        m = re.match(r"(\d+)\s+(?:<\.\.\. (\w+) resumed>|(\w+)\()", l)
        if not m:
            continue
        if m.group(3):
            names[m.group(3)] += 1
            per_thread[m.group(1)] += 1
        if "ETIMEDOUT" in l and ("futex" in l or "restart_syscall" in l) and "FUTEX_WAKE" not in l:
            timeouts[m.group(1)] += 1
    calls = sum(names.values())
    # The detection thread is the one whose waits run out.
    thread, passes = timeouts.most_common(1)[0] if timeouts else (None, 0)
    own = per_thread[thread]
    per_pass = f"{own / passes:.1f} per pass" if passes else "no pass"
    print(f"idle watch, link {state}: {calls} system calls in {idle} s = {calls / idle:.2f} per second; "
          f"the detection thread {own} in {passes} passes, {per_pass}")
    print("  " + ", ".join(f"{n} {c}" for n, c in names.most_common()), flush=True)

watch.send_signal(signal.SIGINT)
watch.wait(timeout=30)
server.terminate()
PY
