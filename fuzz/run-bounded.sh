#!/bin/sh
# Runs a libFuzzer target for a bounded time on a temporary copy of its seed corpus, so the
# source tree is never written. Crash reproducers go to the folder given as artifacts.
#   run-bounded.sh <fuzzer> <seed-corpus> <seconds> <artifact-folder>
# Exits 77 (CTest's "skipped") when the fuzzer has not been built.
set -eu
fuzzer=$1 seeds=$2 seconds=$3 artifacts=$4
if [ ! -x "$fuzzer" ]; then
    echo "skipped: $fuzzer has not been built (cmake --preset fuzz && cmake --build --preset fuzz)"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -R "$seeds"/. "$work"/
mkdir -p "$artifacts"
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts"/ "$work"
