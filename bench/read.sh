#!/usr/bin/env bash
# Time reading a large makefile with nothing to do, beside bmake reading the
# POSIX part of the same shape.  Usage: bench/read.sh [path/to/our/make]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
ours=${1:-$here/../build/linux/make}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/gen_read.py" "$work/full"
python3 "$here/gen_read.py" "$work/posix" --posix
# `all` has a do-nothing recipe and no file prerequisites that need making:
# -n keeps both programs from running anything.
hyperfine --warmup 1 --runs 5 \
  -n vorn-full "cd $work/full && $ours -n -f big.mk all" \
  -n vorn-posix "cd $work/posix && $ours -n -f big.mk all" \
  -n bmake-posix "cd $work/posix && bmake -n -f big.mk all"
