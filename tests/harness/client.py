"""What the real-client tests share.

Each client test copies a small project to a temporary directory, so the
source tree is never touched, and builds it with tools that run make
themselves. Nothing there may reach another make program: the first PATH
entry holds a "make" that is ours, MAKE names ours, and every other make on
the machine is known so that generated files can be checked for it. Every
run of our make must succeed, say nothing on standard error and leave its
private TMPDIR empty.

Exit status of a client test: 0 passed, 1 failed, 77 skipped.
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

# Variables that would make our make think it runs inside another build.
SCRUB = ("MAKEFLAGS", "MFLAGS", "VORNMAKEFLAGS", "MAKELEVEL", "MAKE_RESTARTS", "MAKEFILES",
         "MAKEOVERRIDES")


class Failure(Exception):
    pass


def skip(why):
    print(f"SKIPPED: {why}")
    sys.exit(SKIP)


class Client:
    """A private copy of PROJECT in ROOT/src, built in ROOT/build."""

    def __init__(self, make, root, project, scrub=()):
        self.make = os.path.abspath(make)
        self.root = root
        self.src = os.path.join(root, "src")
        self.build = os.path.join(root, "build")
        self.tmp = os.path.join(root, "tmp")
        bindir = os.path.join(root, "bin")
        os.mkdir(bindir)
        os.mkdir(self.tmp)
        os.symlink(self.make, os.path.join(bindir, "make"))
        shutil.copytree(project, self.src)

        self.env = {k: v for k, v in os.environ.items() if k not in SCRUB + tuple(scrub)}
        self.outer_path = self.env.get("PATH", "/usr/local/bin:/usr/bin:/bin")
        self.env["PATH"] = bindir + os.pathsep + self.outer_path
        self.env["MAKE"] = self.make
        # Our make's temporary files (job-server FIFO, output lock, the copy
        # of a makefile read from standard input) land here and must be gone
        # after each run.
        self.env["TMPDIR"] = self.tmp
        self.env["LC_ALL"] = self.env["LANG"] = "C"

        # Every other make this machine has; none may appear in the build.
        foreign = set()
        for d in self.outer_path.split(os.pathsep):
            cand = os.path.join(d, "make")
            if os.path.isfile(cand) and os.access(cand, os.X_OK):
                real = os.path.realpath(cand)
                if real != os.path.realpath(self.make):
                    foreign.update((cand, real))
        self.foreign_re = (re.compile("|".join(re.escape(f) + r"(?![\w.+-])" for f in sorted(foreign)))
                           if foreign else None)

    def names_foreign(self, text):
        """The other make TEXT names, or None."""
        m = self.foreign_re.search(text) if self.foreign_re else None
        return m.group(0) if m else None

    def run(self, args, what, cwd=None):
        proc = subprocess.run(args, cwd=cwd or self.build, env=self.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
        out = proc.stdout.decode("utf-8", "replace")
        err = proc.stderr.decode("utf-8", "replace")
        if proc.returncode != 0:
            raise Failure(f"{what}: exit status {proc.returncode}\n--- stdout\n{out}--- stderr\n{err}")
        return out, err

    def check_tmp(self, what):
        left = os.listdir(self.tmp)
        if left:
            raise Failure(f"{what}: left in TMPDIR: {', '.join(sorted(left))}")

    def make_run(self, args, what):
        out, err = self.run([self.make] + args, what)
        # A clean build says nothing on standard error: no job-server
        # complaints, no clock skew, no warnings of ours.
        if err.strip():
            raise Failure(f"{what}: unexpected standard error\n{err}--- stdout\n{out}")
        self.check_tmp(what)
        return out

    def wait_for_new_second(self):
        # Times may be compared in whole seconds: let the second of the last
        # build pass first.
        time.sleep(max(0.0, 1.05 - (time.time() % 1.0)))
        time.sleep(1.0)

    def touch(self, name):
        self.wait_for_new_second()
        os.utime(os.path.join(self.src, name))


def main(doc, prefix, make_client, check=None, add_arguments=None):
    """Parses --make and --keep (and what ADD_ARGUMENTS adds), lets CHECK
    skip, then runs make_client(opts, root).execute() in a fresh ROOT."""
    ap = argparse.ArgumentParser(description=doc.splitlines()[0])
    ap.add_argument("--make", required=True, help="the make under test")
    ap.add_argument("--keep", action="store_true", help="keep the directory of a failed run")
    if add_arguments:
        add_arguments(ap)
    opts = ap.parse_args()
    if check:
        check(opts)
    if not os.access(opts.make, os.X_OK):
        print(f"FAILED: {opts.make} is not an executable", file=sys.stderr)
        return 1

    root = tempfile.mkdtemp(prefix=prefix)
    ok = False
    try:
        make_client(opts, root).execute()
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
