#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test netdetect.
# Safe to run again: it installs only packages that are missing.
set -euo pipefail

packages=(cmake ninja-build g++ g++-multilib googletest libgtest-dev libgmock-dev
          libbenchmark-dev python3 iproute2 libmd-dev libmd-dev:i386 nlohmann-json3-dev
          libcli11-dev libtomlplusplus-dev binutils tinyproxy clang libclang-rt-14-dev
          # The command's --json output checked against its schema.
          python3-jsonschema
          # The installed tree's test: the manual page through man, the
          # package through cpack (dpkg-shlibdeps), the unit through systemd-analyze.
          man-db groff-base dpkg-dev systemd
          # The Windows build (MinGW-w64 i686) and Wine, 32-bit, to run its tests.
          g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386)

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
elif [[ -n "${need_update:-}" ]]; then
  apt-get update -qq
fi
