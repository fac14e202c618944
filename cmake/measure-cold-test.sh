#!/usr/bin/env bash
# Measures a cold `./dev test`: a fresh clone of this repository's HEAD, no compiler cache, on the
# given cores (default 0,1: the two-core budget). It runs the steps `./dev test` runs, one by one,
# and prints how long each took, the compile and link time of the test build from its ninja log,
# and the units that cost most.
#
# Usage: cmake/measure-cold-test.sh [clone folder] [cores]
#        (defaults: /tmp/kestrove-cold and 0,1; the clone folder is removed first)
set -euo pipefail

source_tree=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
clone=${1:-/tmp/kestrove-cold}
cores=${2:-0,1}

rm -rf "$clone"
git clone -q "$source_tree" "$clone"
cd "$clone"
export CCACHE_DISABLE=1

declare -a names=() seconds=()
step() {
  local name=$1
  shift
  local start end
  start=$(date +%s.%N)
  taskset -c "$cores" "$@"
  end=$(date +%s.%N)
  names+=("$name")
  seconds+=("$(echo "$end - $start" | bc)")
  printf 'measure: %s took %.0f s\n' "$name" "${seconds[-1]}" >&2
}

jobs=$(taskset -c "$cores" nproc)
step "fuzz configure" cmake --preset fuzz
step "fuzz build" cmake --build --preset fuzz --target plist_reader_fuzz drive_request_fuzz appledouble_decoder_fuzz -j "$jobs"
step "test build configure" cmake --preset asan
step "test build" cmake --build --preset asan -j "$jobs"
set +e
step "test run" ctest --preset asan -j "$((2 * jobs))" --output-on-failure
tests=$?
set -e

echo
echo "Cold ./dev test on cores $cores ($jobs jobs), $(git log -1 --format='%h %cd' --date=short):"
total=0
for i in "${!names[@]}"; do
  printf '  %-22s %6.0f s\n' "${names[$i]}" "${seconds[$i]}"
  total=$(echo "$total + ${seconds[$i]}" | bc)
done
printf '  %-22s %6.0f s (%.1f min)\n' "whole" "$total" "$(echo "$total / 60" | bc -l)"

# The ninja log: one line per edge, start and end in ms. Compiles make .o files; the rest are
# links, archives and generated files.
python3 - build/asan/.ninja_log <<'EOF'
import sys
edges = {}
for line in open(sys.argv[1]):
    if line.startswith('#'):
        continue
    start, end, _, output, _ = line.rstrip('\n').split('\t')
    edges[output] = (int(end) - int(start)) / 1000.0
compiles = {k: v for k, v in edges.items() if k.endswith('.o')}
links = {k: v for k, v in edges.items() if not k.endswith('.o')}
print(f"  test build, summed over its edges: compiles {sum(compiles.values()):.0f} s ({len(compiles)} units), "
      f"links and the rest {sum(links.values()):.0f} s ({len(links)} edges)")
print("  units that cost most:")
for name, secs in sorted(compiles.items(), key=lambda kv: -kv[1])[:15]:
    print(f"    {secs:6.1f} s  {name}")
print("  links that cost most:")
for name, secs in sorted(links.items(), key=lambda kv: -kv[1])[:8]:
    print(f"    {secs:6.1f} s  {name}")
EOF
exit "$tests"
