#!/usr/bin/env bash
# netdetect on a fresh Debian system: a minimal one (debootstrap's minbase,
# the suite of this machine) made in the build tree, with a copy of the
# sources and nothing else. There:
#   1. as another user, `scripts/netdetect check` installs nothing, builds
#      nothing and names, in one line, the command root runs (status 69);
#   2. as root, `scripts/netdetect check` installs the run packages alone,
#      quietly, builds, and answers: reachable, through a listener on
#      127.0.0.1 that this test starts (the system shares this machine's
#      network, which apt needs; the check probes the loopback listener only);
#   3. none of the packages of the tests or of packaging came with it;
#   4. the packages, in the same system (package_steps.sh): the source
#      package built with only build-essential and its Build-Depends, the
#      README's install and package commands in order, two builds compared,
#      lintian, and the package's install, upgrade, remove and purge.
# The system is removed at the end, passed or not. Root only (debootstrap,
# chroot); skips with status 77 otherwise.
#
# Usage: tests/fresh/fresh_debian_test.sh [BUILD_DIR]   (default build/fresh-debian)
# NETDETECT_DEBIAN_MIRROR overrides the mirror (default: the first of apt's sources);
# NETDETECT_JOBS the package builds' parallel jobs (default: all processors).
set -uo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(realpath -m "${1:-$src/build/fresh-debian}")"
system="$work/root"
bound=${NETDETECT_FRESH_SECONDS:-1800}  # the whole test, debootstrap and apt included

if [[ $(id -u) -ne 0 ]] || ! command -v debootstrap >/dev/null; then
  echo "skipped: needs root and debootstrap (scripts/install-deps.sh installs it)"
  exit 77
fi

# The mirrors of apt's own sources on this machine.
mirror_of() {
  apt-get indextargets --format '$(REPO_URI)' 'Identifier: Packages' 2>/dev/null | grep -m1 "/$1/\$"
}
mirror=${NETDETECT_DEBIAN_MIRROR:-$(mirror_of debian)}
mirror=${mirror:-http://deb.debian.org/debian/}
security=$(mirror_of debian-security)
security=${security:-http://deb.debian.org/debian-security/}
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")

listener=
cleanup() {
  [[ -n $listener ]] && kill "$listener" 2>/dev/null
  # Nothing stays mounted: every mount was made in a mount namespace of the
  # chroot's own command.
  rm -rf "$work"
}
trap cleanup EXIT
rm -rf "$work"
mkdir -p "$work"

fail() {
  echo "FAIL: $*"
  exit 1
}
started=$SECONDS
step() { echo "--- $(( SECONDS - started )) s: $*"; }

step "debootstrap --variant=minbase $suite from $mirror"
timeout "$bound" debootstrap --variant=minbase "$suite" "$system" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -20 "$work/debootstrap.log"; fail "debootstrap could not make the system"; }

# The sources of an installed Debian system: debootstrap writes the release
# alone, an installed system also has its updates and security suites.
cat >"$system/etc/apt/sources.list" <<SOURCES
deb $mirror $suite main
deb $mirror $suite-updates main
deb $security $suite-security main
SOURCES

# The sources as a user has them: no build tree, no repository.
mkdir -p "$system/src/netdetect"
tar -C "$src" --exclude=./build --exclude=./.git -cf - . | tar -C "$system/src/netdetect" -xf -
packages_before=$(chroot "$system" dpkg-query -W -f='${Package}\n' | sort)

# Runs a command inside the system: /proc and /dev mounted in a mount
# namespace of its own, so they go when it ends.
inside() {
  local user=$1
  shift
  local left=$(( bound - SECONDS + started ))
  ((left > 0)) || fail "out of time ($bound s)"
  timeout "$left" unshare --mount --propagation private sh -c '
    system=$1; user=$2; shift 2
    mount -t proc proc "$system/proc" && mount --rbind /dev "$system/dev" &&
      exec chroot --userspec="$user" "$system" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"' \
    sh "$system" "$user" "$@"
}

# A listener on this machine's loopback, which the chroot shares.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -c '
import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(16); time.sleep(int(sys.argv[2]))' "$port" "$bound" &
listener=$!
check=(/src/netdetect/scripts/netdetect check --config /dev/null --server "http://127.0.0.1:$port/" --probe connect)

step "as nobody: ${check[*]}"
inside nobody:nogroup "${check[@]}" >"$work/user.out" 2>"$work/user.err"
status=$?
cat "$work/user.err"
((status == 69)) || fail "status $status, not 69"
[[ $(wc -l <"$work/user.err") -eq 1 ]] || fail "not one line on standard error"
grep -q "as root, run /src/netdetect/scripts/install-deps.sh --run$" "$work/user.err" ||
  fail "the line does not name the command to run"
[[ ! -s $work/user.out && ! -e $system/src/netdetect/build ]] || fail "it went on to build"

step "as root: ${check[*]}"
inside root:root "${check[@]}" >"$work/root.out" 2>"$work/root.err"
status=$?
cat "$work/root.out"
((status == 0)) || { cat "$work/root.err"; fail "status $status, not 0"; }
grep -q "^internet:  reachable: http://127.0.0.1:$port/ answered (TCP connect)$" "$work/root.out" ||
  fail "the check did not find the listener"
# What the install says on standard error is its one line of what it
# installs; apt's and debconf's own words stay in their log.
grep -v "^installing: " "$work/root.err" && fail "more than the line of what was installed on standard error"

step "what was installed"
added=$(comm -13 <(echo "$packages_before") <(chroot "$system" dpkg-query -W -f='${Package}\n' | sort))
for test_only in googletest libgtest-dev libgmock-dev libbenchmark-dev wine clang g++-mingw-w64-i686 tinyproxy \
                 debhelper lintian mandoc; do
  grep -qx "$test_only" <<<"$added" && fail "a test or packaging package came with the run command: $test_only"
done
echo "$(wc -l <<<"$added") packages added, none of them for the tests or the packages alone"

. "$src/tests/fresh/package_steps.sh"
step "passed"
