#!/bin/sh
# Smoke run of one fuzzer: fixed seed, a bounded number of runs, over its seed corpus and
# its regression inputs. New inputs go to a scratch folder, never into the source tree.
# Usage: run-smoke.sh FUZZER RUNS CORPUS_DIR REGRESSION_DIR
set -eu
fuzzer=$1 runs=$2 corpus=$3 regressions=$4

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/new" "$scratch/artifacts"

# A folder git cannot hold empty may be missing: pass only those that exist.
inputs=""
for dir in "$corpus" "$regressions"; do
  [ -d "$dir" ] && inputs="$inputs $dir"
done

status=0
# shellcheck disable=SC2086
"$fuzzer" -seed=1 -runs="$runs" -max_len=4096 -print_final_stats=1 \
  -artifact_prefix="$scratch/artifacts/" "$scratch/new" $inputs || status=$?
if [ "$status" -ne 0 ]; then
  for artifact in "$scratch"/artifacts/*; do
    [ -f "$artifact" ] || continue
    echo "failing input $(basename "$artifact"):"
    od -A d -t x1 "$artifact" | head -40
  done
fi
exit "$status"
