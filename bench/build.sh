#!/usr/bin/env bash
# Time a full parallel build and a no-op run of a generated 10,000-target
# project beside ninja and bmake on the same graph.
# Usage: bench/build.sh [path/to/our/make] [targets]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
ours=${1:-$here/../build/linux/make}
n=${2:-10000}
jobs=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/gen_build.py" "$work/p" "$n"
cd "$work/p"
clean='rm -rf out/*.txt out/*.stamp .ninja_log .ninja_deps'
# ninja knows no implicit rules, so for equal work both makes run with -r
# (no built-in rules).  Without it every input, which has no rule of its
# own, is first searched against the built-in pattern rules: the last run
# shows that cost.
hyperfine --runs 3 --prepare "$clean" \
  -n "vorn full -j$jobs" "$ours -r -s -j$jobs" \
  -n "ninja full -j$jobs" "ninja -j$jobs >/dev/null" \
  -n "bmake full -j$jobs" "bmake -r -j$jobs"
$ours -r -s -j"$jobs"
ninja -j"$jobs" >/dev/null
hyperfine --warmup 1 --runs 10 \
  -n "vorn no-op" "$ours -r -s" \
  -n "ninja no-op" "ninja >/dev/null" \
  -n "bmake no-op" "bmake -r" \
  -n "vorn no-op, built-in rules" "$ours -s"
