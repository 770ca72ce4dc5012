#!/usr/bin/env python3
"""The build timeline of a recursive parallel build.

Builds a small recursive project with --trace-json under -j4 and checks the
file: it parses once the closing bracket is added, every recipe run of every
invocation is in it once with sane times and its makefile position, exit
status and MAKELEVEL, the recipes of one lane never overlap, and a second
build starts the file afresh instead of appending to the last one, and the
drawing script makes a picture of it.

Usage: check_trace.py --make PATH
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

TOP = """\
.PHONY: sub1 sub2
all: one two three sub1 sub2
one two three:
\t@sleep 0.2; echo $@ > $@
sub1 sub2:
\t+@$(MAKE) --no-print-directory -C $@ all
"""

SUB = """\
all: a b c
a b c:
\t@sleep 0.1; echo $@ > $@
"""

DRAW = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "trace-svg")

# Recipe runs expected: (MAKELEVEL, target) -> count.
EXPECTED = {(0, t): 1 for t in ("one", "two", "three", "sub1", "sub2")}
EXPECTED.update({(1, t): 2 for t in ("a", "b", "c")})


def fail(why):
    print(f"FAILED: {why}")
    sys.exit(1)


def load(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if not text.rstrip().endswith("]"):
        text += "]"
    try:
        return json.loads(text)
    except json.JSONDecodeError as e:
        fail(f"the trace does not parse: {e}\n{text}")


def check(events):
    recipes = [e for e in events if e.get("cat") == "recipe"]
    seen = {}
    for e in recipes:
        if e["ph"] != "X" or e["dur"] <= 0 or e["ts"] <= 0:
            fail(f"not a complete event with a duration: {e}")
        args = e["args"]
        if args["status"] != 0 or not args["position"].startswith("Makefile:"):
            fail(f"wrong status or position: {e}")
        key = (args["MAKELEVEL"], e["name"])
        seen[key] = seen.get(key, 0) + 1
    if seen != EXPECTED:
        fail(f"recipe runs {sorted(seen.items())}, expected {sorted(EXPECTED.items())}")

    # Sub-makes are recipes of the top one: their events lie inside its span.
    top_pid = {e["pid"] for e in recipes if e["args"]["MAKELEVEL"] == 0}
    if len(top_pid) != 1:
        fail(f"top-level recipes from several processes: {top_pid}")
    sub_pids = {e["pid"] for e in recipes if e["args"]["MAKELEVEL"] == 1}
    if len(sub_pids) != 2:
        fail(f"expected two sub-make processes, got {sub_pids}")

    lanes = {}
    for e in events:
        if e["ph"] == "X":
            lanes.setdefault((e["pid"], e["tid"]), []).append((e["ts"], e["ts"] + e["dur"], e["name"]))
    for lane, spans in lanes.items():
        spans.sort()
        for (s1, e1, n1), (s2, e2, n2) in zip(spans, spans[1:]):
            if s2 < e1:
                fail(f"lane {lane}: '{n1}' and '{n2}' overlap")

    names = {e["pid"]: e["args"]["name"] for e in events if e["ph"] == "M"}
    if len(names) != 3:
        fail(f"expected a process name for each of three invocations: {names}")
    if not any(e.get("cat") == "read" for e in events):
        fail("no event for reading the makefiles")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--make", required=True)
    args = ap.parse_args()
    make = os.path.abspath(args.make)

    with tempfile.TemporaryDirectory() as root:
        work = os.path.join(root, "work")
        os.makedirs(work)
        with open(os.path.join(work, "Makefile"), "w") as f:
            f.write(TOP)
        for sub in ("sub1", "sub2"):
            os.makedirs(os.path.join(work, sub))
            with open(os.path.join(work, sub, "Makefile"), "w") as f:
                f.write(SUB)
        bindir = os.path.join(root, "bin")
        os.makedirs(bindir)
        os.symlink(make, os.path.join(bindir, "make"))
        env = {k: v for k, v in os.environ.items() if not k.startswith("MAKE")}
        env["PATH"] = bindir + os.pathsep + env.get("PATH", "/usr/bin:/bin")

        # A relative name: the sub-makes run elsewhere and must still write
        # to the same file.
        for run in range(2):
            for t in ("one", "two", "three", "sub1/a", "sub1/b", "sub1/c", "sub2/a", "sub2/b", "sub2/c"):
                p = os.path.join(work, t)
                if os.path.exists(p):
                    os.remove(p)
            r = subprocess.run([make, "-j4", "--trace-json=trace.json"], cwd=work, env=env,
                               capture_output=True, text=True, timeout=120)
            if r.returncode != 0 or r.stderr:
                fail(f"run {run + 1}: status {r.returncode}\n{r.stdout}{r.stderr}")
            events = load(os.path.join(work, "trace.json"))
            check(events)

        # The drawing script makes a picture with a bar for every event.
        svg = os.path.join(root, "t.svg")
        r = subprocess.run([sys.executable, DRAW, os.path.join(work, "trace.json"), svg],
                           capture_output=True, text=True, timeout=60)
        if r.returncode != 0:
            fail(f"trace-svg: {r.stderr}")
        with open(svg, encoding="utf-8") as f:
            bars = f.read().count("<title>")
        if bars != sum(1 for e in events if e["ph"] == "X"):
            fail(f"the picture has {bars} bars for {len(events)} events")

        # A file that cannot be written: a message, and the build goes on.
        r = subprocess.run([make, "-j2", "--trace-json=no/such/dir/t.json"], cwd=work, env=env,
                           capture_output=True, text=True, timeout=120)
        if r.returncode != 0 or "t.json" not in r.stderr:
            fail(f"unwritable trace file: status {r.returncode}\n{r.stdout}{r.stderr}")
    print("trace: passed")


if __name__ == "__main__":
    main()
