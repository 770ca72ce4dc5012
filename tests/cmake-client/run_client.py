#!/usr/bin/env python3
"""Builds a small CMake project with our make as the build tool.

    run_client.py --make build/linux/make [--cmake cmake] [--keep]

CMake's "Unix Makefiles" generator writes recursive makefiles with compiler
dependency files, progress reports and a clean target, and runs the make
program itself while it configures (its compiler checks): a real client of
everything at once. The project is copied to a temporary directory, so the
source tree is never touched.

Nothing here may reach another make program: CMAKE_MAKE_PROGRAM names ours,
the first PATH entry holds a "make" that is ours, and the generated files
are checked for any other make.

Exit status: 0 passed, 1 failed, 77 skipped (no cmake, no generator or no
compilers).
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))

# Variables that would make our make think it runs inside another build.
SCRUB = ("MAKEFLAGS", "MFLAGS", "VORNMAKEFLAGS", "MAKELEVEL", "MAKE_RESTARTS", "MAKEFILES",
         "MAKEOVERRIDES")

BUILDING_RE = re.compile(r"^\[ *\d+%\] Building (?:C|CXX) object (\S+)$")
LINKING_RE = re.compile(r"^\[ *\d+%\] Linking (?:C|CXX) (?:static library|executable) (\S+)$")

# Sources as the project names them, and the objects and outputs as the
# build reports them (relative to the build directory they are made in).
OBJECTS = {
    "tally/tally.c": "tally/CMakeFiles/tally.dir/tally.c.o",
    "tally/words.c": "tally/CMakeFiles/tally.dir/words.c.o",
    "main.cc": "CMakeFiles/wordcount.dir/main.cc.o",
}
LIBRARY = "libtally.a"
LIBRARY_PATH = "tally/libtally.a"
PROGRAM = "wordcount"


class Failure(Exception):
    pass


def skip(why):
    print(f"SKIPPED: {why}")
    sys.exit(SKIP)


class Client:
    def __init__(self, opts, root):
        self.make = os.path.abspath(opts.make)
        self.cmake = opts.cmake
        self.root = root
        self.src = os.path.join(root, "src")
        self.build = os.path.join(root, "build")
        self.tmp = os.path.join(root, "tmp")
        bindir = os.path.join(root, "bin")
        os.mkdir(bindir)
        os.mkdir(self.tmp)
        os.symlink(self.make, os.path.join(bindir, "make"))
        shutil.copytree(os.path.join(HERE, "project"), self.src)

        self.env = {k: v for k, v in os.environ.items() if k not in SCRUB}
        self.outer_path = self.env.get("PATH", "/usr/local/bin:/usr/bin:/bin")
        self.env["PATH"] = bindir + os.pathsep + self.outer_path
        # Our make's temporary files (job-server FIFO, output lock) land here
        # and must be gone after each run.
        self.env["TMPDIR"] = self.tmp
        self.env["LC_ALL"] = self.env["LANG"] = "C"
        # Every other make this machine has; none may appear in the build.
        self.foreign = set()
        for d in self.outer_path.split(os.pathsep):
            cand = os.path.join(d, "make")
            if os.path.isfile(cand) and os.access(cand, os.X_OK):
                real = os.path.realpath(cand)
                if real != os.path.realpath(self.make):
                    self.foreign.add(cand)
                    self.foreign.add(real)

    def run(self, args, what, cwd=None):
        proc = subprocess.run(args, cwd=cwd or self.build, env=self.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
        out = proc.stdout.decode("utf-8", "replace")
        err = proc.stderr.decode("utf-8", "replace")
        if proc.returncode != 0:
            raise Failure(f"{what}: exit status {proc.returncode}\n--- stdout\n{out}--- stderr\n{err}")
        return out, err

    def make_run(self, args, what):
        out, err = self.run([self.make] + args, what)
        # A clean build says nothing on standard error: no job-server
        # complaints, no clock skew, no warnings of ours.
        if err.strip():
            raise Failure(f"{what}: unexpected standard error\n{err}--- stdout\n{out}")
        left = os.listdir(self.tmp)
        if left:
            raise Failure(f"{what}: left in TMPDIR: {', '.join(sorted(left))}")
        return out

    def redone(self, out):
        """The objects built and the files linked, as the build reported them."""
        built, linked = set(), set()
        for line in out.splitlines():
            if m := BUILDING_RE.match(line):
                built.add(m.group(1))
            elif m := LINKING_RE.match(line):
                linked.add(m.group(1))
        return built, linked

    def expect_redone(self, out, what, built, linked):
        got_built, got_linked = self.redone(out)
        if got_built != set(built) or got_linked != set(linked):
            raise Failure(f"{what}: rebuilt {sorted(got_built)} and linked {sorted(got_linked)}, "
                          f"expected {sorted(built)} and {sorted(linked)}\n--- stdout\n{out}")

    def touch(self, name):
        # Times are compared in whole seconds: let the second of the last
        # build pass first.
        time.sleep(max(0.0, 1.05 - (time.time() % 1.0)))
        time.sleep(1.0)
        os.utime(os.path.join(self.src, name))

    def check_program(self):
        prog = os.path.join(self.build, PROGRAM)
        out, _ = self.run([prog, "one", "two  three"], "running the program")
        if out != "3 words\n":
            raise Failure(f"the program printed {out!r}, expected '3 words\\n'")

    def check_generated(self):
        cache = os.path.join(self.build, "CMakeCache.txt")
        with open(cache, encoding="utf-8", errors="replace") as f:
            text = f.read()
        m = re.search(r"^CMAKE_MAKE_PROGRAM:[A-Z]+=(.*)$", text, re.M)
        if not m or os.path.realpath(m.group(1)) != os.path.realpath(self.make):
            raise Failure(f"CMakeCache.txt names the make program {m.group(1) if m else None!r}")
        for dirpath, _, files in os.walk(self.build):
            for name in files:
                if not (name in ("Makefile", "Makefile2", "CMakeCache.txt") or name.endswith(".make")):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    body = f.read()
                for other in self.foreign:
                    if other in body:
                        raise Failure(f"{os.path.relpath(path, self.build)} names {other}")

    def execute(self):
        self.run([self.cmake, "-G", "Unix Makefiles", f"-DCMAKE_MAKE_PROGRAM={self.make}",
                  "-DCMAKE_BUILD_TYPE=Release", "-S", self.src, "-B", self.build],
                 "configuring", cwd=self.root)
        self.check_generated()

        out = self.make_run(["-j4"], "first build")
        self.expect_redone(out, "first build", OBJECTS.values(), [LIBRARY, PROGRAM])
        self.check_program()

        out = self.make_run(["-j4"], "build with nothing to do")
        self.expect_redone(out, "build with nothing to do", [], [])

        self.touch("tally/words.c")
        out = self.make_run(["-j4"], "build after touching words.c")
        self.expect_redone(out, "build after touching words.c", [OBJECTS["tally/words.c"]],
                           [LIBRARY, PROGRAM])

        self.touch("main.cc")
        out = self.make_run(["-j4"], "build after touching main.cc")
        self.expect_redone(out, "build after touching main.cc", [OBJECTS["main.cc"]], [PROGRAM])

        # Only the compiler's dependency files know who includes the header.
        self.touch("tally/tally.h")
        out = self.make_run(["-j4"], "build after touching tally.h")
        self.expect_redone(out, "build after touching tally.h", OBJECTS.values(),
                           [LIBRARY, PROGRAM])

        self.make_run(["clean"], "clean")
        for rel in list(OBJECTS.values()) + [LIBRARY_PATH, PROGRAM]:
            if os.path.exists(os.path.join(self.build, rel)):
                raise Failure(f"clean left {rel}")

        # Grouped output keeps every line whole, and naming one target
        # builds what it needs only.
        out = self.make_run(["-j4", "-Otarget", PROGRAM], "build of one target with -Otarget")
        self.expect_redone(out, "build of one target with -Otarget", OBJECTS.values(),
                           [LIBRARY, PROGRAM])
        for line in out.splitlines():
            if not (line.startswith("[") or "Built target" in line
                    or re.match(r"^make\[\d+\]: (Entering|Leaving) directory ", line)):
                raise Failure(f"unexpected line in grouped output: {line!r}\n--- stdout\n{out}")
        self.check_program()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--make", required=True, help="the make under test")
    ap.add_argument("--cmake", default=None, help="the cmake to configure with (default: PATH)")
    ap.add_argument("--keep", action="store_true", help="keep the directory of a failed run")
    opts = ap.parse_args()

    opts.cmake = opts.cmake or shutil.which("cmake")
    if not opts.cmake or not os.access(opts.cmake, os.X_OK):
        skip("cmake is not installed")
    gens = subprocess.run([opts.cmake, "--help"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if b"Unix Makefiles" not in gens.stdout:
        skip("this cmake has no \"Unix Makefiles\" generator")
    for tool in ("cc", "c++"):
        if not shutil.which(tool):
            skip(f"no {tool} on PATH")
    if not os.access(opts.make, os.X_OK):
        print(f"FAILED: {opts.make} is not an executable", file=sys.stderr)
        return 1

    root = tempfile.mkdtemp(prefix="vorn-client.")
    ok = False
    try:
        Client(opts, root).execute()
        ok = True
    except (Failure, subprocess.TimeoutExpired) as e:
        print(f"FAILED: {e}", file=sys.stderr)
    finally:
        if ok or not opts.keep:
            shutil.rmtree(root, ignore_errors=True)
        else:
            print(f"kept {root}", file=sys.stderr)
    if ok:
        print("passed")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
