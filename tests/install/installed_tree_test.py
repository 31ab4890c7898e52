#!/usr/bin/env python3
"""netdetect as installed: `cmake --install` into a scratch prefix, or the
Debian package that dpkg-buildpackage builds from a copy of the sources
(debian/), unpacked into a scratch root with dpkg -x.

Runs the installed files as a user meets them: the command with no --module
(it must find the installed module), its help, the manual page through man,
the bash completion through bash, the systemd unit through systemd-analyze,
and the unit's start (the installed `netdetect wait`, as the unit names it)
inside a network namespace of its own, against a listener on that
namespace's loopback.

Usage: installed_tree_test.py --build BUILD_DIR --source SOURCE_DIR --mode prefix|deb
"""
import argparse
import email.utils
import gzip
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import jsonschema

BUILD = ""
SOURCE = ""
MODE = ""
SKIP = 77  # ctest's SKIP_RETURN_CODE for this test


def run(args, timeout=60, env=None, **kwargs):
    full_env = {k: v for k, v in os.environ.items() if k != "NETDETECT_MODULE"}
    full_env.update(env or {})
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout, env=full_env, **kwargs)


class InstalledTree:
    """The scratch root and where the install prefix lies inside it."""

    def __init__(self):
        self.scratch = tempfile.mkdtemp(prefix="ndinstall-")
        if MODE == "prefix":
            self.root = os.path.join(self.scratch, "prefix")
            done = run(["cmake", "--install", BUILD, "--prefix", self.root], timeout=120)
            assert done.returncode == 0, done.stdout + done.stderr
            self.installed_prefix = self.root
            self.unit_prefix = self.root
        else:
            self.deb, self.changes = build_package(os.path.join(self.scratch, "packages"))
            self.root = os.path.join(self.scratch, "root")
            done = run(["dpkg", "-x", self.deb, self.root])
            assert done.returncode == 0, done.stderr
            self.installed_prefix = os.path.join(self.root, "usr")
            self.unit_prefix = "/usr"
        # The install prefix's lib/systemd/system; the package's is /lib/systemd/system.
        self.unit_folder = os.path.join(self.root, "lib/systemd/system")

    def path(self, relative):
        return os.path.join(self.installed_prefix, relative)

    @property
    def command(self):
        return self.path("bin/netdetect")

    def remove(self):
        shutil.rmtree(self.scratch, ignore_errors=True)


def build_package(folder):
    """The package as debian/ makes it: dpkg-buildpackage in a copy of the
    sources (without their build trees), which leaves the .deb and the
    .changes beside the copy."""
    copy = os.path.join(folder, "netdetect")
    shutil.copytree(SOURCE, copy, symlinks=True, ignore=shutil.ignore_patterns(".git", "build"))
    done = run(["dpkg-buildpackage", "-us", "-uc"], timeout=900, cwd=copy,
               env={"DEB_BUILD_OPTIONS": "parallel=%d" % min(4, os.cpu_count() or 1)})
    assert done.returncode == 0, done.stdout[-4000:] + done.stderr[-4000:]
    made = os.listdir(folder)
    debs = [f for f in made if re.fullmatch(r"netdetect_[^_]+_[^_]+\.deb", f)]
    changes = [f for f in made if f.endswith(".changes")]
    assert len(debs) == 1 and len(changes) == 1, made
    return os.path.join(folder, debs[0]), os.path.join(folder, changes[0])


TREE = None


def setUpModule():
    global TREE
    TREE = InstalledTree()


def tearDownModule():
    if TREE is not None:
        TREE.remove()


def help_options(text):
    """The long options (and -v) that a CLI11 help text lists."""
    return set(re.findall(r"(?<![\w-])(--[a-z][a-z-]*|-v)\b", text))


class CommandTest(unittest.TestCase):
    def test_version_and_help_answer_without_a_module_option(self):
        version = run([TREE.command, "--version"])
        self.assertEqual(version.returncode, 0, version.stderr)
        self.assertRegex(version.stdout, r"^netdetect \d+\.\d+\.\d+\n$")
        for command in ("check", "watch", "wait"):
            with self.subTest(command=command):
                shown = run([TREE.command, command, "--help"])
                self.assertEqual(shown.returncode, 0, shown.stderr)
                self.assertIn("--server URL", shown.stdout)
                self.assertEqual(shown.stderr, "")

    def test_the_module_installed_beside_the_command_is_the_one_loaded(self):
        # Loaded and run: a check of a refused loopback port ends with 1
        # (not reachable), never 2 (no module).
        checked = run([TREE.command, "check", "--config", "/dev/null", "--server", "http://127.0.0.1:1/",
                       "--probe", "connect", "--trace", "lifecycle"])
        self.assertEqual(checked.returncode, 1, checked.stdout + checked.stderr)
        self.assertIn("\tndet\t", checked.stderr)

        # A copy of the tree whose module is no module: the copy's command
        # refuses it by its path, so it looked nowhere else first.
        copy = tempfile.mkdtemp(prefix="ndinstall-copy-")
        try:
            tree = os.path.join(copy, "tree")
            shutil.copytree(TREE.installed_prefix, tree, symlinks=True)
            broken = os.path.join(tree, "lib/netdetect/netdetect.so")
            with open(broken, "wb") as f:
                f.write(b"not a module\n")
            refused = run([os.path.join(tree, "bin/netdetect"), "check", "--config", "/dev/null", "--server",
                           "http://127.0.0.1:1/"])
            self.assertEqual(refused.returncode, 2, refused.stdout + refused.stderr)
            self.assertIn(broken, refused.stderr)
            self.assertEqual(refused.stderr.count("\n"), 1, refused.stderr)
        finally:
            shutil.rmtree(copy, ignore_errors=True)


class ManualPageTest(unittest.TestCase):
    def page(self):
        return TREE.path("share/man/man1/netdetect.1.gz")

    def test_renders_without_warnings(self):
        shown = run(["man", "--warnings", "-l", self.page()], env={"MANWIDTH": "80"})
        self.assertEqual(shown.returncode, 0, shown.stderr)
        self.assertEqual(shown.stderr, "")
        self.assertIn("EXIT STATUS", shown.stdout)
        self.assertIn(run([TREE.command, "--version"]).stdout.strip(), shown.stdout)

    def test_names_exactly_the_options_and_commands_of_the_help(self):
        top = run([TREE.command, "--help"]).stdout
        commands = re.findall(r"^  (\w+) {2,}", top.split("Subcommands:")[1], re.M)
        self.assertEqual(sorted(commands), ["check", "wait", "watch"])
        offered = help_options(top)
        for command in commands:
            offered |= help_options(run([TREE.command, command, "--help"]).stdout)

        with gzip.open(self.page(), "rt") as f:
            source = f.read()
        text = re.sub(r"\\f[BIRP]", "", source).replace("\\-", "-")
        for command in commands:
            self.assertRegex(text, r"(?m)^\.SS " + command + "$")
        named = set(re.findall(r"(?<![\w-])(--[a-z][a-z-]*|-v)\b", text))
        self.assertEqual(offered - named, set(), "options the manual page does not name")
        self.assertEqual(named - offered, set(), "options the manual page names that the command lacks")

    def test_says_how_long_a_silent_and_a_black_holed_server_hold_a_check(self):
        shown = run(["man", "-l", self.page()], env={"MANWIDTH": "1000"})
        words = " ".join(shown.stdout.split())
        self.assertIn("a silent server", words)
        self.assertIn("about ten seconds", words)
        self.assertIn("21 seconds", words)


class JsonSchemaTest(unittest.TestCase):
    """The schema installed beside the manual page describes what the
    installed command prints."""

    def schema(self):
        return TREE.path("share/netdetect/netdetect-json.schema.json")

    def test_is_installed_and_a_schema_of_its_draft(self):
        with open(self.schema()) as f:
            schema = json.load(f)
        jsonschema.validators.validator_for(schema).check_schema(schema)

    def test_accepts_what_check_prints_and_the_manual_names_it(self):
        checked = run([TREE.command, "check", "--json", "--config", "/dev/null", "--server", "http://127.0.0.1:1/",
                       "--probe", "connect"])
        self.assertEqual(checked.returncode, 1, checked.stdout + checked.stderr)
        with open(self.schema()) as f:
            schema = json.load(f)
        value = json.loads(checked.stdout)
        errors = [e.message for e in jsonschema.validators.validator_for(schema)(schema).iter_errors(value)]
        self.assertEqual(errors, [], checked.stdout)
        self.assertEqual((value["version"], value["command"]), (2, "check"))

        shown = run(["man", "-l", TREE.path("share/man/man1/netdetect.1.gz")], env={"MANWIDTH": "1000"})
        self.assertIn("JSON OUTPUT", shown.stdout)
        self.assertIn("/usr/share/netdetect/netdetect-json.schema.json", shown.stdout)


BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"


class CompletionTest(unittest.TestCase):
    def complete(self, *words, cwd=None):
        """COMPREPLY for the command line `netdetect WORDS`, the last word being completed."""
        script = ('source "$1"; shift; COMP_WORDS=(netdetect "$@"); COMP_CWORD=$#; '
                  'complete -p netdetect >/dev/null || exit 3; _netdetect; printf "%s\\n" "${COMPREPLY[@]}"')
        done = run(["bash", "--norc", "-c", script, "bash",
                    TREE.path("share/bash-completion/completions/netdetect"), *words], cwd=cwd)
        self.assertEqual(done.returncode, 0, done.stderr)
        return set(filter(None, done.stdout.split("\n")))

    def test_keeps_file_names_with_spaces_whole(self):
        folder = tempfile.mkdtemp(prefix="ndinstall-files-")
        try:
            for name in ("my conf.toml", "my other.toml", "plain.toml"):
                open(os.path.join(folder, name), "w").close()
            for option in ("--config", "--registry", "--module"):
                with self.subTest(option=option):
                    self.assertEqual(self.complete("check", option, "my", cwd=folder),
                                     {"my conf.toml", "my other.toml"})
                    self.assertEqual(self.complete("check", option, "my c", cwd=folder), {"my conf.toml"})
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def test_bash_completion_loads_it_from_where_the_tree_installed_it(self):
        # bash-completion loads a command's completion when it is first
        # completed, from share/bash-completion/completions of each folder
        # of XDG_DATA_DIRS; installed as /usr, the package's file is there.
        if not os.path.exists(BASH_COMPLETION):
            self.skipTest("no bash-completion on this machine (scripts/install-deps.sh installs it)")
        script = ('source "$1"; complete -p netdetect 2>/dev/null && exit 3; '
                  '_completion_loader netdetect; complete -p netdetect')
        done = run(["bash", "--norc", "-c", script, "bash", BASH_COMPLETION],
                   env={"XDG_DATA_DIRS": TREE.path("share"), "BASH_COMPLETION_USER_DIR": "/nonexistent"})
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(done.stdout, "complete -o filenames -F _netdetect netdetect\n")

    def test_completes_the_commands_and_each_command_s_own_options(self):
        self.assertEqual(self.complete(""), {"check", "watch", "wait", "--help", "--version"})
        for command in ("check", "watch", "wait"):
            with self.subTest(command=command):
                offered = help_options(run([TREE.command, command, "--help"]).stdout)
                self.assertEqual(self.complete(command, "-"), offered)

    def test_completes_option_values(self):
        cases = [
            (("check", "--probe", "icmp,c"), {"icmp,connect"}),
            (("watch", "--trace", "l"), {"lifecycle"}),
            (("wait", "--accept", "p"), {"portal"}),
            (("check", "--server", ""), set()),
            (("wait", "--timeout", ""), set()),
            (("watch", "--exec", "/usr/bin/basenam"), {"/usr/bin/basename"}),
        ]
        for words, expected in cases:
            with self.subTest(words=words):
                self.assertEqual(self.complete(*words), expected)


ONLINE_UNIT = "netdetect-online.service"
METRICS_UNIT = "netdetect-metrics.service"


def unit_path(name=ONLINE_UNIT):
    return os.path.join(TREE.unit_folder, name)


def unit_start(name=ONLINE_UNIT):
    """The unit's ExecStart, split into words, its command moved to where
    this tree put it."""
    with open(unit_path(name)) as f:
        words = re.search(r"(?m)^ExecStart=(.*)$", f.read()).group(1).split()
    if words[0] == TREE.unit_prefix + "/bin/netdetect":
        words[0] = TREE.command
    return words


def unit_bound():
    """What the unit gives its start before systemd ends it, in seconds."""
    with open(unit_path()) as f:
        return int(re.search(r"(?m)^TimeoutStartSec=(\d+)$", f.read()).group(1))


class UnitTest(unittest.TestCase):
    def unit(self):
        return unit_path()

    def test_is_a_oneshot_that_stays_active_and_waits_with_the_installed_command(self):
        with open(self.unit()) as f:
            text = f.read()
        self.assertIn("\nType=oneshot\n", text)
        self.assertIn("\nRemainAfterExit=yes\n", text)
        start = re.search(r"(?m)^ExecStart=(.*)$", text).group(1).split()
        self.assertEqual(start[0], TREE.unit_prefix + "/bin/netdetect")
        self.assertEqual(start[1], "wait")
        self.assertTrue(os.access(TREE.command, os.X_OK))
        # The wait ends itself before systemd would, with room for the
        # longest probe under way (a black-holed server holds it 21 s).
        timeout = float(start[start.index("--timeout") + 1])
        self.assertGreater(timeout, 0)
        self.assertGreaterEqual(unit_bound(), timeout + 21)

    def test_the_metrics_unit_watches_serving_on_loopback_and_probes_every_five_minutes(self):
        with open(unit_path(METRICS_UNIT)) as f:
            text = f.read()
        self.assertIn("\nType=exec\n", text)
        start = unit_start(METRICS_UNIT)
        self.assertEqual(start[:2], [TREE.command, "watch"])
        self.assertRegex(start[start.index("--metrics") + 1], r"^127\.0\.0\.1:\d+$")
        self.assertEqual(start[start.index("--probe-interval") + 1], "300")
        # Both units keep the one sandbox.
        with open(unit_path()) as f:
            online = f.read()
        sandbox = online[online.index("DynamicUser="):online.index("[Install]")]
        self.assertIn(sandbox, text)

    def analyze(self, name, *args):
        """systemd-analyze ARGS on the unit NAME as written, its start moved
        to where this tree put it."""
        if shutil.which("systemd-analyze") is None:
            self.skipTest("no systemd-analyze on this machine")
        with open(unit_path(name)) as f:
            text = f.read().replace("=" + TREE.unit_prefix + "/bin/netdetect ", "=" + TREE.command + " ")
        folder = tempfile.mkdtemp(prefix="ndinstall-unit-")
        try:
            unit = os.path.join(folder, name)
            with open(unit, "w") as f:
                f.write(text)
            return run(["systemd-analyze", *args, unit])
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def test_systemd_accepts_it(self):
        for name in (ONLINE_UNIT, METRICS_UNIT):
            with self.subTest(unit=name):
                checked = self.analyze(name, "verify", "--man=no")
                self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
                self.assertEqual(checked.stderr, "")

    def test_runs_sandboxed(self):
        for name in (ONLINE_UNIT, METRICS_UNIT):
            with self.subTest(unit=name):
                rated = self.analyze(name, "security", "--offline=yes")
                self.assertEqual(rated.returncode, 0, rated.stdout + rated.stderr)
                exposure = re.search(r"Overall exposure level for %s: (\d+\.\d)" % re.escape(name), rated.stdout)
                self.assertIsNotNone(exposure, rated.stdout)
                self.assertLessEqual(float(exposure.group(1)), 2.0, rated.stdout)


class UnitStartTest(unittest.TestCase):
    """The unit's start as it names it (the installed netdetect wait), in a
    namespace with a running link and a listener on its own loopback that
    the test starts and stops."""

    PORT = 8080

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("network namespaces need root")
        self.ns = "ndinst%d%s" % (os.getpid(), self.id().rsplit(".", 1)[1][-8:])
        self.ip("netns", "add", self.ns)
        self.addCleanup(self.ip, "netns", "del", self.ns)
        self.ip("-n", self.ns, "link", "set", "lo", "up")
        self.ip("-n", self.ns, "link", "add", "nd0", "type", "veth", "peer", "name", "nd1")
        self.ip("-n", self.ns, "addr", "add", "10.98.0.1/24", "dev", "nd0")
        self.ip("-n", self.ns, "link", "set", "nd0", "up")
        self.ip("-n", self.ns, "link", "set", "nd1", "up")
        self.listener = None
        self.addCleanup(self.stop_listener)

    def ip(self, *args):
        done = run(["ip", *args])
        self.assertEqual(done.returncode, 0, done.stderr)

    def start_listener(self, port=PORT):
        """A listener on the namespace's loopback; on port 80 it answers
        each request as an HTTP server would, elsewhere it only accepts."""
        code = ("import socket, sys, time\n"
                "s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                "s.bind(('127.0.0.1', %d)); s.listen(64); print('ready', flush=True)\n"
                "if %d != 80: time.sleep(600)\n"
                "for _ in range(100):\n"
                "    c, _ = s.accept(); c.settimeout(5)\n"
                "    try: c.recv(4096); c.sendall(b'HTTP/1.0 200 OK\\r\\nContent-Length: 0\\r\\n\\r\\n')\n"
                "    except OSError: pass\n"
                "    c.close()\n" % (port, port))
        self.listener = subprocess.Popen(["ip", "netns", "exec", self.ns, sys.executable, "-c", code],
                                         stdout=subprocess.PIPE, text=True)
        self.assertEqual(self.listener.stdout.readline(), "ready\n")

    def stop_listener(self):
        if self.listener is not None:
            self.listener.kill()
            self.listener.wait()
            self.listener.stdout.close()

    def wait(self, *args):
        """The unit's start with this test's servers, and its time-out
        replaced when args name one."""
        start = unit_start()
        if "--timeout" in args:
            at = start.index("--timeout")
            del start[at:at + 2]
        servers = ["--config", "/dev/null", "--server", "http://127.0.0.1:%d/" % self.PORT, "--probe", "connect"]
        return ["ip", "netns", "exec", self.ns, *start, *servers, *args]

    def test_returns_at_once_when_the_internet_is_reachable(self):
        self.start_listener()
        start = time.monotonic()
        done = run(self.wait())
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("internet: reachable: http://127.0.0.1:%d/ answered" % self.PORT, done.stdout)
        self.assertLess(time.monotonic() - start, 20)

    def test_returns_once_the_server_comes_up_during_the_wait(self):
        start = time.monotonic()
        waiting = subprocess.Popen(self.wait(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True)
        try:
            time.sleep(3)
            self.assertIsNone(waiting.poll(), "the wait ended before the server was up")
            self.start_listener()
            _, err = waiting.communicate(timeout=30)
        finally:
            if waiting.poll() is None:
                waiting.kill()
                waiting.communicate()
        self.assertEqual(waiting.returncode, 0, err)
        self.assertGreaterEqual(time.monotonic() - start, 3)

    def test_gives_up_with_one_at_its_bound(self):
        start = time.monotonic()
        done = run(self.wait("--timeout", "3"))
        elapsed = time.monotonic() - start
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertGreaterEqual(elapsed, 3)
        self.assertLess(elapsed, 20)
        self.assertEqual(done.stdout, "timed out after 3 s: the server refused the connection\n")

    # What of the unit's sandbox can be had outside systemd: another user
    # (as DynamicUser= makes one), no capabilities (CapabilityBoundingSet=,
    # AmbientCapabilities=), no new privileges, every mount but the kernel's
    # own read-only (ProtectSystem=strict), and no memory that gains execute
    # rights (the kernel's own form of MemoryDenyWriteExecute=). The system
    # call and address family filters have no stand-in here: they are
    # systemd's seccomp programs.
    RESTRICTED = r"""
set -e
findmnt -rno TARGET | while read -r target; do
  case $target in /proc*|/sys*|/dev*) ;; *) mount -o remount,bind,ro "$target" 2>/dev/null || true ;; esac
done
exec setpriv --reuid=61873 --regid=61873 --clear-groups --inh-caps=-all --ambient-caps=-all \
  --bounding-set=-all --no-new-privs -- /usr/bin/python3 -c '
import ctypes, os, sys
PR_SET_MDWE, PR_MDWE_REFUSE_EXEC_GAIN = 65, 1
if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_MDWE, PR_MDWE_REFUSE_EXEC_GAIN, 0, 0, 0) != 0:
    sys.exit("restricted: PR_SET_MDWE failed, errno %d" % ctypes.get_errno())
os.execv(sys.argv[1], sys.argv[1:])' "$@"
"""

    def restricted(self, *words):
        return ["ip", "netns", "exec", self.ns, "unshare", "--mount", "--propagation", "private", "--",
                "sh", "-c", self.RESTRICTED, "sh", *words]

    def test_answers_under_the_unit_s_restrictions(self):
        # Another user must reach the installed tree.
        os.chmod(TREE.scratch, 0o755)
        self.start_listener(80)
        server = ["--config", "/dev/null", "--server", "http://127.0.0.1/"]  # the default probes
        done = run(self.restricted(*unit_start(), *server))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("internet: reachable: http://127.0.0.1/ answered", done.stdout)
        # The network is found from the link table and the addresses counted
        # from the address table, both read over netlink.
        done = run(self.restricted(TREE.command, "check", *server))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("network:   on (LAN", done.stdout)
        self.assertIn("addresses: 2 IPv4 addresses", done.stdout)
        # The restrictions hold: the command's user can write nothing.
        denied = run(self.restricted("/usr/bin/touch", os.path.join(TREE.scratch, "written")))
        self.assertNotEqual(denied.returncode, 0)
        self.assertIn("Read-only file system", denied.stderr)

    def scrape(self, port, bound=30):
        """/metrics on the namespace's loopback, once it answers."""
        code = ("import sys, urllib.request\n"
                "print(urllib.request.urlopen('http://127.0.0.1:%d/metrics', timeout=5).read().decode())" % port)
        deadline = time.monotonic() + bound
        while True:
            done = run(["ip", "netns", "exec", self.ns, sys.executable, "-c", code])
            if done.returncode == 0 or time.monotonic() > deadline:
                return done.stdout
            time.sleep(0.2)

    def test_the_metrics_unit_serves_under_the_unit_s_restrictions(self):
        os.chmod(TREE.scratch, 0o755)
        self.start_listener(80)
        start = unit_start(METRICS_UNIT)
        port = int(start[start.index("--metrics") + 1].rsplit(":", 1)[1])
        watching = subprocess.Popen(self.restricted(*start, "--config", "/dev/null", "--server", "http://127.0.0.1/"),
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            deadline = time.monotonic() + 30
            metrics = ""
            while "netdetect_internet_up 1" not in metrics and time.monotonic() < deadline:
                metrics = self.scrape(port)
            self.assertIn("netdetect_internet_up 1\n", metrics)
            self.assertIn('netdetect_connectivity{level="full"} 1\n', metrics)
            watching.terminate()
            _, err = watching.communicate(timeout=30)
            self.assertEqual(watching.returncode, 0, err)
        finally:
            if watching.poll() is None:
                watching.kill()
                watching.communicate()

    def test_stops_at_a_usage_error_without_trying_again(self):
        cases = [("--no-such-option",), ("--timeout", "sixty")]
        for args in cases:
            with self.subTest(args=args):
                start = time.monotonic()
                done = run(self.wait(*args))
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertLess(time.monotonic() - start, 10)
                self.assertEqual(done.stderr.count("\n"), 1, done.stderr)


class PackageTest(unittest.TestCase):
    def setUp(self):
        if MODE != "deb":
            self.skipTest("the Debian package only")

    def test_names_the_libraries_the_command_needs(self):
        fields = run(["dpkg-deb", "-f", TREE.deb, "Package", "Depends", "Recommends"]).stdout
        self.assertIn("Package: netdetect", fields)
        self.assertIn("libc6", fields)
        self.assertIn("libstdc++6", fields)
        self.assertIn("Recommends: bash-completion", fields)

    def test_lintian_finds_no_error_and_no_warning(self):
        if shutil.which("lintian") is None:
            self.skipTest("no lintian on this machine (scripts/install-deps.sh installs it)")
        # The source and the binary packages, from the .changes. The tags
        # left on purpose are overridden with their reasons in
        # debian/source/lintian-overrides (the fuzz seeds); the binary
        # package has none.
        checked = run(["lintian", "--pedantic", "--fail-on", "error,warning", TREE.changes], timeout=300)
        tags = [line for line in checked.stdout.splitlines() if re.match(r"^[EW]: ", line)]
        self.assertEqual(tags, [], checked.stdout)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertNotRegex(checked.stdout, r"(?m)^\w: netdetect(?! source)", "a tag on the binary package")

    def test_runs_no_ldconfig_for_its_private_libraries(self):
        scripts = tempfile.mkdtemp(prefix="ndinstall-control-")
        try:
            self.assertEqual(run(["dpkg-deb", "-e", TREE.deb, scripts]).returncode, 0)
            for name in ("postinst", "postrm"):
                with open(os.path.join(scripts, name)) as f:
                    self.assertNotIn("ldconfig", f.read(), name)
        finally:
            shutil.rmtree(scripts, ignore_errors=True)


def changelog_latest():
    """The version and the date of the installed changelog's latest entry."""
    with gzip.open(TREE.path("share/doc/netdetect/changelog.gz"), "rt") as f:
        text = f.read()
    version = text.split("\n", 1)[0].split()[1].strip("()")
    trailer = re.search(r"(?m)^ -- .*>  (.*)$", text).group(1)
    return version, email.utils.parsedate_to_datetime(trailer)


class DocumentationTest(unittest.TestCase):
    def test_the_licence_and_the_changelog_are_installed(self):
        with open(TREE.path("share/doc/netdetect/copyright")) as f:
            copyright = f.read()
        self.assertIn("Copyright: 2027 the netdetect developers", copyright)
        self.assertIn("License: Expat", copyright)
        version = run([TREE.command, "--version"]).stdout.split()[1]
        self.assertEqual(changelog_latest()[0], version)

    def test_the_manual_page_carries_the_date_of_the_latest_release(self):
        with gzip.open(TREE.path("share/man/man1/netdetect.1.gz"), "rt") as f:
            title = f.readline()
        dated = re.match(r'^\.TH NETDETECT 1 "(\d{4}-\d\d-\d\d)" ', title)
        self.assertIsNotNone(dated, title)
        self.assertEqual(dated.group(1), changelog_latest()[1].date().isoformat())


def main():
    global BUILD, SOURCE, MODE
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--mode", choices=["prefix", "deb"], required=True)
    options, rest = parser.parse_known_args()
    BUILD, SOURCE, MODE = os.path.abspath(options.build), os.path.abspath(options.source), options.mode
    if shutil.which("man") is None:
        print("skipped: no man on this machine (scripts/install-deps.sh installs man-db)")
        return SKIP
    if MODE == "deb" and (shutil.which("dpkg-buildpackage") is None or shutil.which("dh") is None):
        print("skipped: no dpkg-buildpackage or debhelper here (scripts/install-deps.sh --package installs them)")
        return SKIP
    program = unittest.main(argv=[sys.argv[0], "-v", *rest], exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
