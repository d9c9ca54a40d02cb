#!/usr/bin/env bash
# run_fuzzer.sh FUZZER WORKDIR [SEEDDIR]
# Runs a libFuzzer target for a bounded time; new inputs go to WORKDIR, seeds are only read.
set -eu
fuzzer=$1 work=$2 seeds=${3:-}
mkdir -p "$work"
exec "$fuzzer" -max_total_time="${SV_FUZZ_SECONDS:-15}" -timeout=10 -rss_limit_mb=2048 \
  "$work" ${seeds:+"$seeds"}
