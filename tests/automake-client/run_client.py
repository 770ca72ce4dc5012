#!/usr/bin/env python3
"""Builds a small autoconf/automake package with our make.

    run_client.py --make build/linux/make [--keep]

The package has the usual shape: configure.ac, a Makefile.am for each
directory, a static library in lib/, a program in src/ linking it, a test
program and a test script in tests/ and a data file. Its configure script
probes the make program (does it set $(MAKE), nested variables, the include
directive) and config.status feeds a makefile to it on standard input to
create the dependency files; the generated makefiles recurse into each
directory with $(MAKE), include the compiler's dependency files, remake
themselves when a Makefile.am or configure.ac changes, pass quoted
command-line variables down (install-strip), run the test suite and build
and check a distribution. The package is copied to a temporary directory,
so the source tree is never touched, and built out of tree (VPATH).

Nothing here may reach another make program: MAKE names ours, the first
PATH entry holds a "make" that is ours, and the generated files are checked
for any other make.

Exit status: 0 passed, 1 failed, 77 skipped (no autotools or no compiler).
"""

import os
import re
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
import client  # noqa: E402
from client import Failure, skip  # noqa: E402

TOOLS = ("autoreconf", "autoconf", "automake", "aclocal")

DIRECTORY_RE = re.compile(r"^make\[\d+\]: (Entering|Leaving) directory '(.*)'$")
# What silent rules (V=0) print for each step: "  CC       tally.o".
STEP_RE = re.compile(r"^  (CC|AR|CCLD) +(\S+)$")
# The depcomp-style compile command a verbose rule would print: a sub-make
# that did not get V=0 from the command line.
VERBOSE_COMPILE_RE = re.compile(r"-MT \S+ -MD -MP -MF ")
# The same steps as the commands themselves, which -n prints.
DRY_COMPILE_RE = re.compile(r"-MT (\S+) -MD -MP -MF ")
DRY_ARCHIVE_RE = re.compile(r"\bar cr (\S+) ")
DRY_LINK_RE = re.compile(r" -o (\S+) ")
# What our make may say in config.log, where configure and config.status
# send the standard error of their make runs.
MAKE_LINE_RE = re.compile(r"^make(?:\[\d+\])?: (.*)$")
# The rebuild rules run configure from lines that are not recursive, so its
# probes see the job server named in MAKEFLAGS without its descriptors, and
# say so.
MAKE_LINE_OK_RE = re.compile(r"^(?:(?:Entering|Leaving) directory '.*'|Nothing to be done for '.*'\.|"
                             r"warning: job server unavailable \(descriptors \d+,\d+ not passed on\): "
                             r"using -j1\.  Add '\+' to the parent's recipe line\.)$")

# Objects and outputs relative to the build directory, by source.
OBJECTS = {
    "lib/tally.c": "lib/tally.o",
    "lib/words.c": "lib/words.o",
    "src/wordcount.c": "src/wordcount.o",
}
LIBRARY = "lib/libtally.a"
PROGRAM = "src/wordcount"
# After src/Makefile.am gives the program flags of its own, automake names
# its object after the program.
RENAMED_OBJECT = "src/wordcount-wordcount.o"
DEPFILES = ("lib/.deps/tally.Po", "lib/.deps/words.Po", "src/.deps/wordcount.Po",
            "tests/.deps/tally_test.Po")
TESTS = ("tally_test", "count.sh")
DIST = "tally-1.0.tar.gz"

# Appended to src/Makefile.am to see the makefiles remake themselves.
MAKEFILE_AM_ADDITION = """
wordcount_CPPFLAGS = $(AM_CPPFLAGS) -DWORDCOUNT_UNIT='"tokens"'
"""


class Client(client.Client):
    def __init__(self, opts, root):
        # A site file could change what configure finds.
        super().__init__(opts.make, root, os.path.join(HERE, "project"), scrub=("CONFIG_SITE",))
        self.dest = os.path.join(root, "dest")

    def steps(self, out, what, dry=False):
        """The objects compiled and the files archived or linked, relative to
        the build directory, as the silent rules reported them (or under -n,
        as the commands show)."""
        built, linked = set(), set()
        dirs = [self.build]

        def here(name):
            return os.path.relpath(os.path.join(dirs[-1], name), self.build)

        for line in out.splitlines():
            if m := DIRECTORY_RE.match(line):
                if m.group(1) == "Entering":
                    dirs.append(m.group(2))
                elif len(dirs) > 1 and dirs[-1] == m.group(2):
                    dirs.pop()
                else:
                    raise Failure(f"{what}: unbalanced {line!r}\n--- stdout\n{out}")
            elif dry:
                if m := DRY_COMPILE_RE.search(line):
                    built.add(here(m.group(1)))
                elif m := DRY_ARCHIVE_RE.search(line) or DRY_LINK_RE.search(line):
                    linked.add(here(m.group(1)))
            elif m := STEP_RE.match(line):
                (built if m.group(1) == "CC" else linked).add(here(m.group(2)))
            elif VERBOSE_COMPILE_RE.search(line):
                raise Failure(f"{what}: a sub-make ignored V=0: {line!r}\n--- stdout\n{out}")
        if len(dirs) != 1:
            raise Failure(f"{what}: directories never left: {dirs[1:]}\n--- stdout\n{out}")
        return built, linked

    def expect_steps(self, out, what, built, linked, dry=False):
        got_built, got_linked = self.steps(out, what, dry)
        if got_built != set(built) or got_linked != set(linked):
            raise Failure(f"{what}: compiled {sorted(got_built)} and linked {sorted(got_linked)}, "
                          f"expected {sorted(built)} and {sorted(linked)}\n--- stdout\n{out}")

    def check_program(self, unit):
        prog = os.path.join(self.build, PROGRAM)
        out, _ = self.run([prog, "one", "two  three"], "running the program")
        want = f"3 {unit} (tally 1.0)\n"
        if out != want:
            raise Failure(f"the program printed {out!r}, expected {want!r}")

    def check_config_log(self, what):
        with open(os.path.join(self.build, "config.log"), encoding="utf-8",
                  errors="replace") as f:
            for line in f:
                if (m := MAKE_LINE_RE.match(line)) and not MAKE_LINE_OK_RE.match(m.group(1)):
                    raise Failure(f"{what}: config.log has {line.rstrip()!r}")

    def check_generated(self, configure_out):
        for probe in ("sets $(MAKE)... yes", "supports nested variables... yes",
                      "supports the include directive... yes"):
            if f"checking whether {self.make} {probe}" not in configure_out:
                raise Failure(f"configure did not find that {self.make} {probe}\n"
                              f"--- stdout\n{configure_out}")
        # config.status made these by running our make on each Makefile.
        for rel in DEPFILES:
            if not os.path.isfile(os.path.join(self.build, rel)):
                raise Failure(f"config.status did not create {rel}")
        for dirpath, _, files in os.walk(self.build):
            for name in files:
                if name not in ("Makefile", "config.log", "config.status"):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    body = f.read()
                if other := self.names_foreign(body):
                    raise Failure(f"{os.path.relpath(path, self.build)} names {other}")

    def execute(self):
        self.run(["autoreconf", "-i"], "autoreconf", cwd=self.src)
        os.mkdir(self.build)
        out, _ = self.run([os.path.join(os.pardir, "src", "configure"), "--prefix=/usr/local"],
                          "configuring")
        self.check_tmp("configuring")
        self.check_generated(out)
        self.check_config_log("configuring")

        out = self.make_run(["-j4", "V=0"], "first build")
        self.expect_steps(out, "first build", OBJECTS.values(), [LIBRARY, PROGRAM])
        self.check_program("words")

        out = self.make_run(["-j4", "V=0"], "build with nothing to do")
        self.expect_steps(out, "build with nothing to do", [], [])

        self.touch("lib/words.c")
        # -n runs the recursion but nothing else; the sub-make of src/ sees
        # the library unchanged, so only lib/ shows its steps.
        what = "dry run after touching words.c"
        objtime = os.stat(os.path.join(self.build, OBJECTS["lib/words.c"])).st_mtime_ns
        out = self.make_run(["-j4", "-n", "V=0"], what)
        self.expect_steps(out, what, [OBJECTS["lib/words.c"]], [LIBRARY], dry=True)
        if os.stat(os.path.join(self.build, OBJECTS["lib/words.c"])).st_mtime_ns != objtime:
            raise Failure(f"{what}: {OBJECTS['lib/words.c']} was remade")
        out = self.make_run(["-j4", "V=0"], "build after touching words.c")
        self.expect_steps(out, "build after touching words.c", [OBJECTS["lib/words.c"]],
                          [LIBRARY, PROGRAM])

        self.touch("src/wordcount.c")
        out = self.make_run(["-j4", "V=0"], "build after touching wordcount.c")
        self.expect_steps(out, "build after touching wordcount.c",
                          [OBJECTS["src/wordcount.c"]], [PROGRAM])

        # Only the compiler's dependency files know who includes the header.
        self.touch("lib/tally.h")
        out = self.make_run(["-j4", "V=0"], "build after touching tally.h")
        self.expect_steps(out, "build after touching tally.h", OBJECTS.values(),
                          [LIBRARY, PROGRAM])

        # A changed Makefile.am: src/Makefile.in and src/Makefile are remade,
        # the sub-make starts again with them and includes a dependency file
        # that config.status has just made for the renamed object.
        self.wait_for_new_second()
        with open(os.path.join(self.src, "src", "Makefile.am"), "a", encoding="utf-8") as f:
            f.write(MAKEFILE_AM_ADDITION)
        what = "build after changing src/Makefile.am"
        out = self.make_run(["-j4", "V=0"], what)
        if "config.status: creating src/Makefile" not in out:
            raise Failure(f"{what}: src/Makefile was not remade\n--- stdout\n{out}")
        self.expect_steps(out, what, [RENAMED_OBJECT], [PROGRAM])
        self.check_program("tokens")
        out = self.make_run(["-j4", "V=0"], "build with nothing to do after the remade makefile")
        self.expect_steps(out, "build with nothing to do after the remade makefile", [], [])

        # A changed configure.ac: aclocal.m4, configure, config.h.in and every
        # Makefile.in are remade, configure runs again (probing our make from
        # inside a parallel build) and every Makefile is remade. config.h
        # keeps its time when it is the same, so no object is out of date.
        self.touch("configure.ac")
        what = "build after touching configure.ac"
        out = self.make_run(["-j4", "V=0"], what)
        for step in ("./config.status --recheck", "config.status: creating tests/Makefile",
                     "config.status: config.h is unchanged"):
            if step not in out:
                raise Failure(f"{what}: no {step!r}\n--- stdout\n{out}")
        self.expect_steps(out, what, [], [])
        self.check_config_log(what)
        self.check_program("tokens")

        out = self.make_run(["-j4", "V=0", "check"], "make check")
        if not re.search(r"^# PASS: +2$", out, re.M) or not re.search(r"^# FAIL: +0$", out, re.M):
            raise Failure(f"make check: the test suite did not pass\n--- stdout\n{out}")
        for name in [f"{t}.{ext}" for t in TESTS for ext in ("log", "trs")] + ["test-suite.log"]:
            if not os.path.isfile(os.path.join(self.build, "tests", name)):
                raise Failure(f"make check did not write tests/{name}")

        self.make_run(["-j4", "install", f"DESTDIR={self.dest}"], "make install")
        installed = os.path.join(self.dest, "usr", "local", "bin", "wordcount")
        if not os.access(installed, os.X_OK):
            raise Failure("make install did not install usr/local/bin/wordcount")
        if not os.path.isfile(os.path.join(self.dest, "usr", "local", "share", "tally",
                                           "words.txt")):
            raise Failure("make install did not install usr/local/share/tally/words.txt")

        # install-strip runs $(MAKE) with quoted command-line variables
        # (INSTALL_PROGRAM="... -s"), which only MAKEFLAGS hands down to the
        # sub-make of src/ that installs the program.
        stripped_dest = os.path.join(self.root, "dest-stripped")
        self.make_run(["-j4", "install-strip", f"DESTDIR={stripped_dest}"], "make install-strip")
        stripped = os.path.join(stripped_dest, "usr", "local", "bin", "wordcount")
        if not os.access(stripped, os.X_OK):
            raise Failure("make install-strip did not install usr/local/bin/wordcount")
        if os.path.getsize(stripped) >= os.path.getsize(installed):
            raise Failure("make install-strip installed the program unstripped")
        out, _ = self.run([stripped, "a", "b"], "running the stripped program")
        if out != "2 tokens (tally 1.0)\n":
            raise Failure(f"the stripped program printed {out!r}")

        self.make_run(["-j4", "clean"], "make clean")
        for rel in [OBJECTS["lib/tally.c"], OBJECTS["lib/words.c"], RENAMED_OBJECT, LIBRARY,
                    PROGRAM, "tests/tally_test.o", "tests/tally_test", "tests/test-suite.log"]:
            if os.path.exists(os.path.join(self.build, rel)):
                raise Failure(f"make clean left {rel}")

        # Grouped output keeps every line whole across the recursion.
        what = "build with -Oline"
        out = self.make_run(["-j4", "-Oline", "V=0"], what)
        self.expect_steps(out, what, [OBJECTS["lib/tally.c"], OBJECTS["lib/words.c"],
                                      RENAMED_OBJECT], [LIBRARY, PROGRAM])
        for line in out.splitlines():
            if not (STEP_RE.match(line) or DIRECTORY_RE.match(line)
                    or re.match(r"^Making all in \w+$", line)
                    or re.match(r"^make\[\d+\]: Nothing to be done for '[\w-]+'\.$", line)
                    or line == f"{self.make}  all-recursive"):
                raise Failure(f"{what}: unexpected line {line!r}\n--- stdout\n{out}")
        self.check_program("tokens")

        # The distribution is unpacked, configured with a read-only source
        # tree, built, checked, installed, uninstalled and cleaned, all by
        # $(MAKE).
        what = "make distcheck"
        out = self.make_run(["-j4", "distcheck"], what)
        if f"checking whether {self.make} sets $(MAKE)... yes" not in out:
            raise Failure(f"{what}: the distribution was not configured with our make\n"
                          f"--- stdout\n{out}")
        if "archives ready for distribution" not in out or not os.path.isfile(
                os.path.join(self.build, DIST)):
            raise Failure(f"{what}: no {DIST}\n--- stdout\n{out}")


def check(opts):
    for tool in TOOLS:
        if not shutil.which(tool):
            skip(f"{tool} is not installed")
    if not (shutil.which("cc") or shutil.which("gcc")):
        skip("no C compiler on PATH")


if __name__ == "__main__":
    sys.exit(client.main(__doc__, "vorn-automake.", Client, check))
