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

import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
import client  # noqa: E402
from client import Failure, skip  # noqa: E402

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


class Client(client.Client):
    def __init__(self, opts, root):
        super().__init__(opts.make, root, os.path.join(HERE, "project"))
        self.cmake = opts.cmake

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
                if other := self.names_foreign(body):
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


def check(opts):
    opts.cmake = opts.cmake or shutil.which("cmake")
    if not opts.cmake or not os.access(opts.cmake, os.X_OK):
        skip("cmake is not installed")
    gens = subprocess.run([opts.cmake, "--help"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if b"Unix Makefiles" not in gens.stdout:
        skip("this cmake has no \"Unix Makefiles\" generator")
    for tool in ("cc", "c++"):
        if not shutil.which(tool):
            skip(f"no {tool} on PATH")


if __name__ == "__main__":
    sys.exit(client.main(__doc__, "vorn-client.", Client, check,
                         lambda ap: ap.add_argument("--cmake", default=None,
                                                    help="the cmake to configure with (default: PATH)")))
