#!/usr/bin/env bash
# Builds every flavour and runs every test suite, then prints one summary line:
#   N passed, N failed, N skipped
# Each stage writes JUnit XML into build/reports; a stage that cannot build counts as a failure.
set -uo pipefail
cd "$(dirname "$0")/../.."
reports=build/reports
rm -rf "$reports" && mkdir -p "$reports"
jobs=$(nproc)
stage_failures=0

stage() {  # stage NAME COMMAND...
  local name=$1; shift
  echo "=== $name"
  if ! "$@"; then
    echo "!!! stage failed: $name"
    echo "$name" >> "$reports/failed-stages.txt"
    stage_failures=$((stage_failures + 1))
  fi
}

ctest_flavour() {  # ctest_flavour PRESET TARGET [ctest args...]
  local preset=$1 target=$2; shift 2
  cmake --preset "$preset" >/dev/null || return 1
  cmake --build "build/$preset" --target "$target" -j "$jobs" || return 1
  ctest --test-dir "build/$preset" -j "$jobs" --no-tests=ignore --output-on-failure \
        --output-junit "$PWD/$reports/ctest-$preset.xml" "$@"
}

stage "C++ tests (ASan + UBSan)" ctest_flavour test all
stage "threaded suites (TSan)"   ctest_flavour tsan sv_tsan_tests -L tsan
stage "fuzz targets"             ctest_flavour fuzz sv_fuzzers -L fuzz
if [[ -f ui/package.json ]]; then
  stage "web UI tests" bash tools/ci/run_ui_tests.sh "$PWD/$reports"
fi

python3 tools/ci/summarize_junit.py "$reports" "$stage_failures"
