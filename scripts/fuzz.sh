#!/usr/bin/env bash
# Builds the fuzz targets in build-fuzz/ (Clang 16, ASan + UBSan) and runs each
# one for a bounded time on a copy of its seeds in fuzz/corpus/<name>/. Fails
# when any target crashes, leaks, breaks a property or exceeds its time per input.
#   KORVELIN_FUZZ_SECONDS  seconds per target (default 30)
#   KORVELIN_FUZZ_JOBS     targets run side by side (default 4)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${KORVELIN_FUZZ_SECONDS:-30}"
jobs="${KORVELIN_FUZZ_JOBS:-4}"
build=build-fuzz

cmake -S . -B "$build" -G Ninja -C cmake/fuzz-build.cmake > /dev/null
cmake --build "$build" -j"$(nproc)" --target korvelin_fuzz_all

logs="$build/fuzz-logs"
rm -rf "$logs" "$build/fuzz-corpus"
mkdir -p "$logs" "$build/fuzz-artifacts"

run_one() {
  local program="$1" name
  name="$(basename "$program")"
  name="${name#korvelin_}"
  name="${name%_fuzz}"
  local work="$build/fuzz-corpus/$name"
  mkdir -p "$work"
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$work/"
  if "$program" "$work" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/fuzz-artifacts/$name-" > "$logs/$name.log" 2>&1; then
    echo "fuzz: $name passed ($(grep -o 'Done [0-9]* runs' "$logs/$name.log" || echo 'no run count'))"
  else
    echo "fuzz: $name FAILED; its log is $logs/$name.log:"
    grep -E 'ERROR|SUMMARY|Test unit written' "$logs/$name.log" | head -20
    return 1
  fi
}

failed=0
pids=()
for program in "$build"/korvelin_*_fuzz; do
  run_one "$program" &
  pids+=($!)
  if [ "${#pids[@]}" -ge "$jobs" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done

if [ "$failed" -ne 0 ]; then
  echo "fuzz: at least one target failed" >&2
  exit 1
fi
echo "fuzz: every target passed"
