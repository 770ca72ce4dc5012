#!/usr/bin/env python3
"""Write a large makefile for timing how fast makefiles are read.

  gen_read.py DIR [--posix]

DIR/big.mk gets 100,000 simple assignments, 50,000 explicit rules, and (unless
--posix) a few thousand target- and pattern-specific variables.  With
--posix only constructs every POSIX make reads are written, so another make
can read the same shape of file side by side.
"""
import os
import sys


def main():
    out = sys.argv[1]
    posix = "--posix" in sys.argv
    os.makedirs(out, exist_ok=True)
    lines = []
    for i in range(100_000):
        lines.append(f"VAR_{i} = value_{i} $(VAR_{i // 2}) some more text {i}")
    lines.append("all:")
    lines.append("\t@:")
    for i in range(50_000):
        lines.append(f"t_{i}: src_{i}.c src_{(i * 7) % 50_000}.h common.h")
    if not posix:
        for i in range(3_000):
            lines.append(f"t_{i}: TV_{i} := target value {i}")
            lines.append(f"%_{i}.o: PV_{i} = pattern value {i}")
    with open(os.path.join(out, "big.mk"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
