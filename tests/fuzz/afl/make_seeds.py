#!/usr/bin/env python3
# Writes the raw seed inputs of the three fuzz targets into OUT/<target>/:
# the makefiles embedded in the integration cases (those a run with -q could
# not turn into a command), argument lists for the switch decoder and a few
# well-formed and damaged archives. scripts/fuzz --seeds minimises them with
# afl-cmin into tests/fuzz/afl/seeds/, which is what the campaigns start from.
#
#   tests/fuzz/afl/make_seeds.py OUT
import hashlib
import os
import sys

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from archives import member, MAGIC   # noqa: E402
from mutate_makefiles import load_seeds   # noqa: E402

SWITCHES = [
    "\n-k\n-j4\nall",
    "k\n-q\n--no-print-directory",
    "-j3 -Otarget --no-print-directory\n-s\nall",
    "ks -- X=1\n-r\n-R\n--warn-undefined-variables\na",
    " -j --jobserver-auth=3,4 -l2.5\n-O\nsub",
    "\n-Oline\n-j2\n-Onone\n--output-sync=recurse\nall\nb",
    "\n--debug=basic,jobs\n-d\n--trace\n-p\n-q",
    "\n-n\n-t\n-W\na.c\n-o\nb.c\na.o",
    "\n-e\nX=1\nY:=2\nZ+=3\n--eval=W=4\n-E\nV = 5",
    "\n-I\nsub\n--include-dir=src\n-C\nsub\n-f\nMakefile",
    "\n--jobs=5\n--load-average\n--max-load=3\n-j\n-l",
    "\n--always-make\n--ignore-errors\n--keep-going\n--no-builtin-rules\n--no-builtin-variables",
    "-- a=b\n--question\n--silent\n--print-data-base\n--version",
    "\n--help",
    "\n-v\n--print-directory\n-w\n--no-print-directory\n--check-symlink-times\n-L",
    "B\n--new-file=a.c\n--assume-new=b.c\n--old-file=a.c\n--assume-old=b.c\n--what-if=x",
    "\n--jobserver-style=pipe\n-j2\nall\n--shuffle=reverse\n--shuffle=12345",
    "\n--environment-overrides\n--stop\n-S\n--touch\nall",
]


def write(dirname, data):
    name = hashlib.sha1(data).hexdigest()[:16]
    with open(os.path.join(dirname, name), "wb") as fh:
        fh.write(data)


def archives():
    sym = b"\0\0\0\1\0\0\0\x44" + b"sym\0"
    long_table = b"a_rather_long_member_name.o/\nanother_long_name_here.o/\n"
    yield MAGIC
    yield MAGIC + member(b"a.o/", b"text") + member(b"b.o/", b"x")
    yield MAGIC + member(b"/", sym) + member(b"c.o/", b"abc")
    yield MAGIC + member(b"//", long_table) + member(b"/0", b"1") + member(b"/29", b"22")
    yield MAGIC + member(b"#1/12", b"long_name.ox" + b"body") + member(b"x", b"")
    yield MAGIC + member(b"a.o", b"t", date=b"abc", size=b"99") + b"tail"
    yield MAGIC + member(b"a.o/", b"") + member(b"a.o/", b"dup")


def main():
    out = sys.argv[1]
    for target in ("makefile", "switches", "archive"):
        os.makedirs(os.path.join(out, target), exist_ok=True)
    for seed in load_seeds():
        if len(seed) <= 4096:
            write(os.path.join(out, "makefile"), seed)
    for text in SWITCHES:
        write(os.path.join(out, "switches"), text.encode())
    for blob in archives():
        write(os.path.join(out, "archive"), blob)


if __name__ == "__main__":
    main()
