#!/bin/sh
# Runs the bank fuzzer for SECONDS over a fresh copy of the seeds, in a
# folder of its own (new inputs and any crash land there, kept on failure).
#   run_fuzz.sh FUZZER SEEDS_TOOL SECONDS
set -eu
fuzzer=$1 seeds=$2 seconds=$3
dir=$(mktemp -d "${TMPDIR:-/tmp}/movra-bank-fuzz-XXXXXX")
mkdir "$dir/corpus"
"$seeds" "$dir/corpus"
if "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -print_final_stats=1 \
     -artifact_prefix="$dir/" "$dir/corpus"; then
  rm -rf "$dir"
else
  echo "bank fuzzer: a finding; inputs kept in $dir" >&2
  exit 1
fi
