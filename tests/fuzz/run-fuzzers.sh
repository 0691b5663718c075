#!/bin/sh
# make fuzz: runs each fuzzer for $FUZZ_SECONDS seconds (60 when unset), growing a corpus
# of its own under WORK_DIR; faults found are left there as crash-* / timeout-* files.
# Usage: run-fuzzers.sh FUZZER_DIR SOURCE_DIR WORK_DIR NAME...
set -u
fuzzer_dir=$1 source_dir=$2 work_dir=$3
shift 3
seconds=${FUZZ_SECONDS:-60}

failed=""
for name in "$@"; do
  mkdir -p "$work_dir/$name/corpus" "$work_dir/$name/artifacts"
  inputs=""
  for dir in "$source_dir/corpus/$name" "$source_dir/regressions/$name"; do
    [ -d "$dir" ] && inputs="$inputs $dir"
  done
  echo "== fuzz_$name for $seconds s"
  # A single input running 30 s is reported as a hang.
  # shellcheck disable=SC2086
  "$fuzzer_dir/fuzz_$name" -max_total_time="$seconds" -max_len=4096 -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$work_dir/$name/artifacts/" "$work_dir/$name/corpus" $inputs ||
    failed="$failed $name"
done

if [ -n "$failed" ]; then
  echo "fuzzers that found a fault:$failed (inputs in $work_dir/<name>/artifacts)"
  exit 1
fi
