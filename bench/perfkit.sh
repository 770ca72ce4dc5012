#!/usr/bin/env bash
# perfkit.sh: run the shared benchmark kit's scenarios against a fresh build
# of this tree (beside ninja and bmake, in the kit's own hyperfine runs) and
# append the tables to bench/results.md with the date and the machine.
#
#   bench/perfkit.sh [-k KIT] [-B BEFORE [-L LABEL]] [-q] [-n] [-w DIR]
#
#   -k KIT     the kit's directory; default $VORN_PERFKIT, else ../shared/perf
#              beside the repository root
#   -B BEFORE  a binary built from an earlier commit: every scenario is run for
#              it as well, so that the "before" ratios come from the same hour
#   -L LABEL   what BEFORE is (default: its path)
#   -q         quick runs (a smoke test; the figures are not for the record)
#   -n         print the tables only; leave results.md alone
#   -w DIR     scratch directory for the trees and the kit's results
#
# The scenarios: no-op, one source touched and the parse-only file at 10,000
# and 50,000 objects with the built-in rules on (and peak RSS); the same
# no-op and touch runs with -r; clean builds at 10,000 objects, -j$(nproc)
# and -j1.  Compare ratios within one run only: the kit says why.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
KIT=${VORN_PERFKIT:-$ROOT/../shared/perf}
BEFORE=""
LABEL=""
QUICK=""
WRITE=1
WORK=""

while getopts "k:B:L:qnw:h" opt; do
  case $opt in
    k) KIT=$OPTARG ;;
    B) BEFORE=$OPTARG ;;
    L) LABEL=$OPTARG ;;
    q) QUICK=-q ;;
    n) WRITE=0 ;;
    w) WORK=$OPTARG ;;
    h) sed -n '2,/^set -euo/p' "$0" | sed '$d'; exit 0 ;;
    *) exit 2 ;;
  esac
done

[ -x "$KIT/bench.sh" ] || { echo "perfkit.sh: no bench.sh in $KIT (give -k or VORN_PERFKIT)" >&2; exit 2; }
if [ -n "$BEFORE" ]; then
  BEFORE=$(cd "$(dirname "$BEFORE")" && pwd)/$(basename "$BEFORE")
  [ -x "$BEFORE" ] || { echo "perfkit.sh: $BEFORE is not executable" >&2; exit 2; }
  [ -n "$LABEL" ] || LABEL=$BEFORE
fi
[ -n "$WORK" ] || WORK=$(mktemp -d "${TMPDIR:-/tmp}/vorn-perfkit.XXXXXX")
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)

# The build under test: the optimised preset (it builds with Ninja).
(cd "$ROOT" && cmake --preset linux > /dev/null && cmake --build --preset linux -j"$(nproc)" > /dev/null)
AFTER=$ROOT/build/linux/make

# One kit run: NAME TOOL bench.sh-options...
run_kit() {
  local name=$1 tool=$2
  shift 2
  (cd "$KIT" && ./bench.sh $QUICK "$@" -o "$WORK/$name" -w "$WORK/trees" "$tool") > "$WORK/$name.log" 2>&1 ||
    { echo "perfkit.sh: the kit failed for $name; see $WORK/$name.log" >&2; exit 1; }
}

# The tables of a kit summary worth keeping: medians, ratios, peak RSS.
tables() {
  awk '/^## /{keep = ($0 ~ /^## (Medians|Ratios of medians|Peak RSS)/)} keep' "$1"
}

SETS="default r clean"
run_set() {
  local who=$1 tool=$2
  run_kit "$who-default" "$tool" -s "10000 50000" -c "noop src parse" -I
  run_kit "$who-r" "$tool" -x "-r" -s "10000 50000" -c "noop src" -I -R
  run_kit "$who-clean" "$tool" -s 10000 -c "cleanj clean1" -I -R
}

run_set after "$AFTER"
[ -z "$BEFORE" ] || run_set before "$BEFORE"

title() {
  case $1 in
    default) echo "default invocation (built-in rules on)" ;;
    r) echo "with -r" ;;
    clean) echo "clean builds" ;;
  esac
}

REPORT=$WORK/report.md
{
  echo
  echo "## Shared kit, $(date -u +%Y-%m-%d) ($(git -C "$ROOT" rev-parse --short HEAD))"
  echo
  echo "Machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores," \
    "$(uname -sr); load at the start $(cut -d' ' -f1-3 /proc/loadavg)."
  [ -z "$QUICK" ] || echo "Quick runs (-q): a smoke test, not a measurement."
  echo "\"tool\" is the Makefile, \"tool-ext\" Makefile.ext; ratios are of medians within one hyperfine run."
  for set in $SETS; do
    echo
    echo "### After: $(title "$set")"
    echo
    tables "$WORK/after-$set/summary.md" | sed 's/^## /#### /'
    if [ -n "$BEFORE" ]; then
      echo
      echo "### Before ($LABEL): $(title "$set")"
      echo
      tables "$WORK/before-$set/summary.md" | sed 's/^## /#### /'
    fi
  done
} > "$REPORT"

cat "$REPORT"
if [ "$WRITE" = 1 ]; then
  cat "$REPORT" >> "$ROOT/bench/results.md"
  echo "perfkit.sh: appended to bench/results.md (kit results in $WORK)" >&2
fi
