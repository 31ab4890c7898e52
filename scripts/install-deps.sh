#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test netdetect.
# Safe to run again: it installs only packages that are missing.
#
#   scripts/install-deps.sh            everything the test command needs
#   scripts/install-deps.sh --run      only what building and running the command need
#   scripts/install-deps.sh --run --missing
#                                      installs nothing: prints what --run would
#                                      install, one line (empty when nothing)
set -euo pipefail

# Building and running the command (scripts/netdetect): the compiler and
# build tools, Python for the module's generated metadata, the command's
# libraries (options, configuration, JSON), libmd for the module file's
# digest and libidn2 for the names in a redirect's Location.
run_packages=(cmake ninja-build g++ python3 libmd-dev nlohmann-json3-dev libcli11-dev
              libtomlplusplus-dev libidn2-dev)
# The tests on top of that (scripts/test-all.sh).
test_packages=(g++-multilib googletest libgtest-dev libgmock-dev libbenchmark-dev iproute2
               libmd-dev:i386 libidn2-dev:i386 binutils tinyproxy clang libclang-rt-14-dev
               # The command's --json output checked against its schema.
               python3-jsonschema
               # The installed tree's test: the manual page through man, the
               # package through cpack (dpkg-shlibdeps) and lintian, the unit
               # through systemd-analyze, the completion through bash-completion.
               man-db groff-base dpkg-dev lintian systemd bash-completion
               # The run command on a fresh Debian system of its own.
               debootstrap
               # The Windows build (MinGW-w64 i686) and Wine, 32-bit, to run its tests.
               g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386)

run_only=
list_only=
for arg in "$@"; do
  case $arg in
    --run) run_only=1 ;;
    --missing) list_only=1 ;;
    *) echo "usage: scripts/install-deps.sh [--run [--missing]]" >&2; exit 2 ;;
  esac
done

packages=("${run_packages[@]}")
[[ -n $run_only ]] || packages+=("${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
if [[ -n $list_only ]]; then
  echo "${missing[*]}"
  exit 0
fi

# The 32-bit packages of the tests need the i386 architecture.
if [[ -z $run_only ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  need_update=1
fi

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
elif [[ -n "${need_update:-}" ]]; then
  apt-get update -qq
fi
