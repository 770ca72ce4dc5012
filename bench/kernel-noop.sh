#!/usr/bin/env bash
# kernel-noop.sh: time the Linux kernel's no-op (`make -C SRC O=BUILD -jN
# vmlinux modules` right after a full build) with a fresh build of this tree
# and with an earlier binary, side by side, and append the table to
# bench/results.md with the date and the machine.
#
#   bench/kernel-noop.sh -s SRC -o BUILD -B BEFORE [-L LABEL] [-r RUNS] [-n]
#
#   -s SRC     the kernel's source tree
#   -o BUILD   its build directory, holding a finished build (O=BUILD)
#   -B BEFORE  the binary to compare with (built from an earlier commit)
#   -L LABEL   what BEFORE is (default: its path)
#   -r RUNS    timed runs of each binary (default 10)
#   -n         print the table only; leave results.md alone
#
# Two figures: the wall time (hyperfine, both binaries in one run) and the
# CPU time of our own processes, as CPU-clock samples (perf, 10 kHz) in the
# processes named after the binary: every make of the run, the compilers and
# shells it starts being left out.  Kbuild starts its sub-makes by the path
# of the top one, and tools it runs start `make` by name: each binary runs
# with a directory holding a `make` link to it first on PATH.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
SRC=""
BUILD=""
BEFORE=""
LABEL=""
RUNS=10
WRITE=1

while getopts "s:o:B:L:r:nh" opt; do
  case $opt in
    s) SRC=$OPTARG ;;
    o) BUILD=$OPTARG ;;
    B) BEFORE=$OPTARG ;;
    L) LABEL=$OPTARG ;;
    r) RUNS=$OPTARG ;;
    n) WRITE=0 ;;
    h) sed -n '2,/^set -euo/p' "$0" | sed '$d'; exit 0 ;;
    *) exit 2 ;;
  esac
done

fail() { echo "kernel-noop.sh: $*" >&2; exit 2; }
[ -f "$SRC/Makefile" ] || fail "no kernel source at '$SRC' (give -s)"
[ -f "$BUILD/vmlinux" ] || fail "no finished build in '$BUILD' (give -o)"
[ -x "$BEFORE" ] || fail "'$BEFORE' is not executable (give -B)"
command -v hyperfine > /dev/null || fail "hyperfine is needed"
command -v perf > /dev/null || fail "perf is needed"
[ -n "$LABEL" ] || LABEL=$BEFORE

(cd "$ROOT" && cmake --preset linux > /dev/null && cmake --build --preset linux -j"$(nproc)" > /dev/null)

# Each binary under a name of its own, so that perf can tell them apart.
WORK=$(mktemp -d "${TMPDIR:-/tmp}/vorn-kernel.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
mkdir "$WORK/before" "$WORK/after"
cp "$BEFORE" "$WORK/before/mk-before"
cp "$ROOT/build/linux/make" "$WORK/after/mk-after"
ln -s mk-before "$WORK/before/make"
ln -s mk-after "$WORK/after/make"

JOBS=$(nproc)
cmd() { echo "env PATH=$WORK/$1:$PATH $WORK/$1/mk-$1 -C $SRC O=$BUILD -j$JOBS vmlinux modules"; }

# A first run of each: the build may have something left to do, and the
# files it reads come into the cache.
for who in after before; do
  $(cmd $who) > /dev/null || fail "the $who binary's run failed"
done

hyperfine -N -w 2 -r "$RUNS" --export-json "$WORK/wall.json" "$(cmd before)" "$(cmd after)" > "$WORK/wall.log"

# Our samples in one run, the median of three.
samples() {
  local who=$1 i
  for i in 1 2 3; do
    perf record -q -e cpu-clock -F 10000 -o "$WORK/perf.data" $(cmd "$who") > /dev/null 2>&1
    perf script -i "$WORK/perf.data" -F comm 2>/dev/null |
      awk -v me="mk-$who" '$1 == me || $1 == "make" { n++ } END { print n + 0 }'
  done | sort -n | sed -n 2p
}
CPU_BEFORE=$(samples before)
CPU_AFTER=$(samples after)

read -r WALL_BEFORE WALL_AFTER < <(python3 - "$WORK/wall.json" <<'EOF'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print(" ".join("%.3f" % x["mean"] for x in r))
EOF
)
ratio() { python3 -c "print('%.2f' % ($2 / $1))" ; }

KVER=$(sed -n 's/^VERSION = //p;s/^PATCHLEVEL = //p' "$SRC/Makefile" | paste -sd.)
REPORT=$WORK/report.md
{
  echo
  echo "## Kernel no-op, $(date -u +%Y-%m-%d) ($(git -C "$ROOT" rev-parse --short HEAD))"
  echo
  echo "Machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores," \
    "$(uname -sr); load at the start $(cut -d' ' -f1-3 /proc/loadavg)."
  echo "\`make -C SRC O=BUILD -j$JOBS vmlinux modules\` after a full build of Linux $KVER;"
  echo "before: $LABEL.  Wall: mean of $RUNS runs (hyperfine -w 2).  CPU: samples of our processes, median of three runs."
  echo
  echo "| | before | after | ratio |"
  echo "|---|---|---|---|"
  echo "| wall, s | $WALL_BEFORE | $WALL_AFTER | $(ratio "$WALL_BEFORE" "$WALL_AFTER") |"
  echo "| CPU samples of our processes (10 kHz) | $CPU_BEFORE | $CPU_AFTER | $(ratio "$CPU_BEFORE" "$CPU_AFTER") |"
} > "$REPORT"

cat "$REPORT"
[ "$WRITE" = 0 ] || { cat "$REPORT" >> "$ROOT/bench/results.md"; echo "kernel-noop.sh: appended to bench/results.md" >&2; }
