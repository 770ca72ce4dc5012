#!/usr/bin/env python3
"""Write a project of many small targets for timing builds.

  gen_build.py DIR [N]

DIR/Makefile and DIR/build.ninja describe the same graph: N outputs, each
made by a trivial command from its own input, in groups of 100 that feed a
stamp per group, and one final stamp.  Inputs are created.
"""
import os
import sys


def main():
    out = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 10_000
    os.makedirs(os.path.join(out, "in"), exist_ok=True)
    os.makedirs(os.path.join(out, "out"), exist_ok=True)
    groups = (n + 99) // 100
    for i in range(n):
        with open(os.path.join(out, "in", f"f{i}.txt"), "w") as f:
            f.write(f"{i}\n")

    mk = ["all: out/all.stamp", ""]
    nj = ["rule copy", "  command = cp $in $out", "rule stamp", "  command = touch $out", ""]
    for g in range(groups):
        outs = [f"out/f{i}.txt" for i in range(g * 100, min(n, (g + 1) * 100))]
        mk.append(f"out/g{g}.stamp: {' '.join(outs)}")
        mk.append("\t@touch $@")
        nj.append(f"build out/g{g}.stamp: stamp {' '.join(outs)}")
    stamps = " ".join(f"out/g{g}.stamp" for g in range(groups))
    mk.append(f"out/all.stamp: {stamps}")
    mk.append("\t@touch $@")
    nj.append(f"build out/all.stamp: stamp {stamps}")
    nj.append("default out/all.stamp")
    for i in range(n):
        mk.append(f"out/f{i}.txt: in/f{i}.txt")
        mk.append("\t@cp in/f" + str(i) + ".txt $@")
        nj.append(f"build out/f{i}.txt: copy in/f{i}.txt")
    with open(os.path.join(out, "Makefile"), "w") as f:
        f.write("\n".join(mk) + "\n")
    with open(os.path.join(out, "build.ninja"), "w") as f:
        f.write("\n".join(nj) + "\n")


if __name__ == "__main__":
    main()
