#!/usr/bin/env bash
# Builds the fuzz configuration (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer), replays every committed input once (each
# target's seed corpus and its regressions, through CTest), then fuzzes every
# target at the same time for FUZZ_SECONDS (default 60) each, on a copy of
# its corpus, so that the committed corpus never grows.
#
# A finding fails the run, and its input is kept as a regression case:
# copied to fuzz/regressions/<target>/, which every later run replays first.
# Fix the fault, keep the file, commit both.
#
#   FUZZ_SECONDS=300 scripts/fuzz.sh             # longer
#   FUZZ_SECONDS=0 scripts/fuzz.sh               # replay the committed inputs only
#   FUZZ_TARGETS="url_extraction" scripts/fuzz.sh  # some targets only
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
build=build/fuzz

echo "=== fuzz: configure and build"
if ! cmake --preset fuzz >/dev/null || ! cmake --build --preset fuzz -j "$(nproc)"; then
  echo "FAILED: fuzz(build)"
  exit 1
fi

echo "=== fuzz: replay the seed corpora and the regressions"
if ! ctest --preset fuzz -j "$(nproc)"; then
  echo "FAILED: fuzz(regressions)"
  exit 1
fi

if ((seconds <= 0)); then
  echo "fuzz: FUZZ_SECONDS=$seconds, committed inputs replayed, no fuzzing"
  exit 0
fi

if [[ -n "${FUZZ_TARGETS:-}" ]]; then
  targets=(${FUZZ_TARGETS})
else
  targets=()
  for source in fuzz/*_fuzz.cpp; do
    name=$(basename "$source" .cpp)
    targets+=("${name%_fuzz}")
  done
fi

work=$(mktemp -d)
declare -A pids
# On the way out, stop the fuzzers this script started, if still running.
trap 'for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done; rm -rf "$work"' EXIT

echo "=== fuzz: ${targets[*]} for $seconds s each"
for name in "${targets[@]}"; do
  mkdir -p "$work/$name/corpus" "$work/$name/findings"
  cp fuzz/corpus/"$name"/* "$work/$name/corpus/"
  # -timeout: one input running longer than this is a finding (a hang).
  "$build/fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/$name/findings/" "$work/$name/corpus" \
    >"$work/$name/log" 2>&1 &
  pids[$name]=$!
done

failed=()
for name in "${targets[@]}"; do
  wait "${pids[$name]}"
  status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name/log")
  findings=("$work/$name/findings"/*)
  if ((status != 0)) || [[ -e "${findings[0]}" ]]; then
    failed+=("$name")
    mkdir -p "fuzz/regressions/$name"
    for finding in "${findings[@]}"; do
      [[ -e "$finding" ]] && cp "$finding" "fuzz/regressions/$name/"
    done
    echo "--- $name: FINDING (exit $status); its input is kept in fuzz/regressions/$name/"
    tail -n 60 "$work/$name/log"
  else
    echo "--- $name: ${runs:-?} executions in $seconds s, no finding"
  fi
done

if ((${#failed[@]})); then
  echo "FAILED: fuzz(${failed[*]})"
  exit 1
fi
echo "fuzz: no finding in ${targets[*]}"
