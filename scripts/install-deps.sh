#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test netdetect.
# Safe to run again: it installs only packages that are missing.
#
#   scripts/install-deps.sh            everything the test command needs
#   scripts/install-deps.sh --run      only what building and running the command need
#   scripts/install-deps.sh --package  what building the packages needs: the Debian
#                                      package (dpkg-buildpackage, lintian) and the
#                                      Windows archive's manual (mandoc)
#   ... --missing                      installs nothing: prints what it would
#                                      install, one line (empty when nothing)
set -euo pipefail

# Building and running the command (scripts/netdetect): the compiler and
# build tools, Python for the module's generated metadata, the command's
# libraries (options, configuration, JSON, watch's Prometheus metrics), libmd
# for the module file's digest and libidn2 for the names in a redirect's
# Location.
run_packages=(cmake ninja-build g++ python3 libmd-dev nlohmann-json3-dev libcli11-dev
              libtomlplusplus-dev prometheus-cpp-dev libidn2-dev)
# The packages on top of that: debian/control's Build-Depends are the run
# packages and debhelper; build-essential is what every Debian build has;
# lintian checks the result; mandoc writes the manual for the Windows archive.
package_packages=(build-essential debhelper lintian mandoc)
# The tests on top of both (scripts/test-all.sh).
test_packages=(g++-multilib googletest libgtest-dev libgmock-dev libbenchmark-dev iproute2
               libmd-dev:i386 libidn2-dev:i386 binutils tinyproxy clang libclang-rt-14-dev
               # The command's --json output checked against its schema.
               python3-jsonschema
               # watch's metrics read by the real Prometheus server and node
               # exporter, and the alert rules checked (promtool). The tests
               # start their own servers in namespaces of their own; the
               # packages' services are not used.
               prometheus prometheus-node-exporter
               # The installed tree's test: the manual page through man, the
               # unit through systemd-analyze, the completion through
               # bash-completion; diffoscope tells how two builds of a package
               # differ, when they do.
               man-db groff-base systemd bash-completion diffoscope-minimal
               # The run command on a fresh Debian system of its own.
               debootstrap
               # The Windows build (MinGW-w64 i686) and Wine, 32-bit, to run its tests.
               g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386)

only=
list_only=
for arg in "$@"; do
  case $arg in
    --run | --package) [[ -z $only ]] || only=bad; only=${only:-$arg} ;;
    --missing) list_only=1 ;;
    *) only=bad ;;
  esac
done
if [[ $only == bad ]]; then
  echo "usage: scripts/install-deps.sh [--run | --package] [--missing]" >&2
  exit 2
fi

packages=("${run_packages[@]}")
[[ $only == --run ]] || packages+=("${package_packages[@]}")
[[ -n $only ]] || packages+=("${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
if [[ -n $list_only ]]; then
  echo "${missing[*]}"
  exit 0
fi

# The 32-bit packages of the tests need the i386 architecture.
if [[ -z $only ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  need_update=1
fi

# apt's and debconf's words (debconf's notes on how it configures, too) are
# shown only when a step fails.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
quietly() {
  "$@" >"$log" 2>&1 || { cat "$log" >&2; echo "install-deps: failed: $*" >&2; return 1; }
}
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  quietly apt-get update -qq
  quietly env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
elif [[ -n "${need_update:-}" ]]; then
  quietly apt-get update -qq
fi
