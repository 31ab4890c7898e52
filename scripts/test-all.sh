#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test in the four Linux
# configurations: native 64-bit, 32-bit, AddressSanitizer+UBSan, ThreadSanitizer;
# then the Windows build (mingw32: MinGW-w64 i686, its tests under Wine);
# then the run command and the packages on a fresh Debian system
# (tests/fresh/fresh_debian_test.sh);
# then, with clang, fuzzes every fuzz target for a bounded time (scripts/fuzz.sh).
# Exits non-zero when any configuration fails to build or to pass.
set -uo pipefail
cd "$(dirname "$0")/.."

if [[ $(id -u) -eq 0 ]]; then
  scripts/install-deps.sh || { echo "dependency installation failed"; exit 1; }
else
  echo "not root: skipping package installation"
fi

jobs=${NETDETECT_JOBS:-$(nproc)}  # parallel build and test jobs
presets=(${NETDETECT_PRESETS:-native m32 asan tsan mingw32})
failed=()
flaky=()
for preset in "${presets[@]}"; do
  echo "=== $preset: configure and build"
  # The tests, and the native benchmarks, required: the run command's build
  # makes them only when what they need is installed.
  required=(-DNETDETECT_TESTS=ON)
  [[ $preset == native ]] && required+=(-DNETDETECT_BENCH=ON)
  if ! cmake --preset "$preset" "${required[@]}" >/dev/null || ! cmake --build --preset "$preset" -j "$jobs"; then
    failed+=("$preset(build)")
    continue
  fi
  echo "=== $preset: test"
  if ! ctest --preset "$preset" -j "$jobs"; then
    # A test that fails once under a loaded machine is run again, alone, and
    # named as flaky in the summary: a test that fails twice fails the run.
    echo "=== $preset: the failed tests once more"
    if ctest --preset "$preset" --rerun-failed; then
      flaky+=("$preset")
    else
      failed+=("$preset(test)")
    fi
  fi
done

# The run command on a fresh Debian system (debootstrap, root only): it
# installs the run packages alone, builds and checks a loopback listener;
# then, in the same system, the source package is built with its
# Build-Depends alone, the README's install and package commands run, the
# two builds are compared and the package installed, upgraded and purged.
echo "=== fresh Debian: the run command and the packages"
NETDETECT_JOBS=$jobs tests/fresh/fresh_debian_test.sh
case $? in
  0) presets+=(fresh-debian) ;;
  77) ;;
  *) failed+=(fresh-debian) ;;
esac

# The fuzz targets need clang; FUZZ_SECONDS (default 60) bounds each one.
if command -v clang++ >/dev/null; then
  echo "=== fuzz: ${FUZZ_SECONDS:-60} s per target"
  if scripts/fuzz.sh; then
    presets+=(fuzz)
  else
    failed+=(fuzz)
  fi
else
  echo "clang++ not found: skipping the fuzz targets"
fi

if ((${#flaky[@]})); then
  echo "FLAKY: tests that failed once and passed when run again, in: ${flaky[*]} (see the log above)"
fi
if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all configurations passed: ${presets[*]}"
