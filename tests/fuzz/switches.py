#!/usr/bin/env python3
# Fuzzes the decoding of switches: the command line, MAKEFLAGS and
# VORNMAKEFLAGS from the environment, MAKELEVEL and MAKE_RESTARTS, odd
# argv[0] values, environment entries without '=' and huge environments.
#
# Every round builds a random argument vector (grouped and garbled short
# switches, -j/-l/-O/--debug with odd values, long options with and without
# '=', abbreviations, '--', assignments with odd names, goals) and a random
# environment, and runs make on a small makefile whose recipes are `@:` or
# `@echo`, sometimes with a nested $(MAKE) so that MAKEFLAGS makes a round
# trip.  Exit statuses 0, 1 and 2 are fine; a signal, a sanitizer report, an
# INTERNAL message or a hang is a finding, kept under the findings directory
# as its argument vector and environment (NUL-separated), which
# `WORK/launcher env argv` runs again.
#
# A restart (re.mk includes a makefile it makes) with an argv[0] that is no
# program ends in the exec failure's status 126 or 127, which is fine too.
#
# Run (never from CTest or CI; copy the binary first when others rebuild the
# tree meanwhile):
#   tests/fuzz/switches.py [--make build/linux-asan/make] [--jobs 3]
#                          [--minutes 20] [--work /tmp/vorn-fuzz-sw]
# Safety: each run happens in its own scratch directory, with HOME and
# TMPDIR inside it; names given to -t, -o, -W, -C and as goals are relative
# and never climb out of it (no '/' at the start, no '..', no '~user'), -D
# (a 30-second pause) is never produced, and no text reaches make that could
# call a function running commands or writing files.
import os
import random
import re
import shutil
import subprocess
import time

import fuzzpool

SAN_ENV = {
    "ASAN_OPTIONS": "detect_leaks=1:exitcode=86",
    "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1:exitcode=87",
}
BAD_OUTPUT = re.compile(rb"AddressSanitizer|LeakSanitizer|runtime error:|INTERNAL")

LAUNCHER_C = r"""
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
static char **load(const char *path) {
  FILE *f = fopen(path, "rb");
  if (!f) { perror(path); exit(120); }
  size_t cap = 1 << 16, len = 0, r; char *buf = malloc(cap);
  while ((r = fread(buf + len, 1, cap - len, f)) > 0)
    if ((len += r) == cap) buf = realloc(buf, cap *= 2);
  fclose(f);
  char **v = malloc(sizeof(char *) * (len + 2)); int k = 0;
  for (size_t i = 0; i < len; i += strlen(buf + i) + 1) v[k++] = buf + i;
  v[k] = NULL; return v;
}
/* launcher ENVFILE ARGVFILE: NUL-separated lists; ARGVFILE starts with the
   program to run, then argv itself (argv[0] may be anything). */
int main(int argc, char **argv) {
  if (argc != 3) return 121;
  char **env = load(argv[1]), **av = load(argv[2]);
  if (!av[0]) return 122;
  execve(av[0], av + 1, env);
  perror("execve"); return 123;
}
"""

# Short letters make knows, without D (it pauses for 30 seconds).
LETTERS = "bBdeihkLmnpqrRsStvwCfIjloOW"
LONG = ["always-make", "environment-overrides", "help", "ignore-errors", "keep-going",
        "check-symlink-times", "just-print", "print-data-base", "question",
        "no-builtin-rules", "no-builtin-variables", "silent", "no-keep-going", "touch",
        "version", "print-directory", "directory", "file", "include-dir", "jobs",
        "load-average", "old-file", "output-sync", "what-if", "debug", "jobserver-fds",
        "trace", "no-print-directory", "warn-undefined-variables", "eval", "sync-mutex",
        "quiet", "stop", "new-file", "assume-new", "assume-old", "max-load", "dry-run",
        "recon", "makefile", "jobserver-auth", "jobserver-style", "shuffle", "no-silent"]
NUMS = ["", "0", "1", "2", "4", "-1", "-0", "00", "007", "4294967295", "4294967296",
        "99999999999999999999", "1x", "x1", " 3", "3 ", "+2", "0x10", "2.5", "1e3", "\t"]
FLOATS = ["", "0", ".5", "2.5", "-1", "1e308", "1e999", "-1e999", "nan", "inf", "x", ".",
          "1e", "0x1p3", "99999999999999999999999", "-0", "5junk"]
SYNC = ["", "none", "line", "target", "recurse", "LINE", "targ", "x", "nonee", "-", "="]
DEBUG = ["", "a", "b", "v", "i", "j", "m", "n", "basic", "all,jobs", "b,,v", ",", ", ,",
         "x", "vjm", "none,b", "a b", "j,", " ", "basic,x", "\\", "n,a"]
NAMES = ["all", "x", "y", "sub", "nothere", "Makefile", "lib.a(x.o)", "lib.a()", "lib((x))",
         "-", "./x", ".//x", "./", ".///", "~", "~/x", "x y", "a\\b", "%", "x:y", "*", "?",
         "[", "=", "$", "#", "x$$y", "x\\", "\\", "'", "\"", "x=", ":=", "\t", " ", ".DEFAULT",
         ".PHONY", ".x", "-x", "--", "--x", "x\x7f", "\xe9"]
VARCHARS = "xyzQX0123456789._-+*?!:=$(){}% \\#\t'\"@<^|;,"
SPECIAL_VARS = ["MAKEFLAGS", "MFLAGS", "MAKELEVEL", "MAKEOVERRIDES", ".DEFAULT_GOAL",
                "MAKECMDGOALS", "CURDIR", ".RECIPEPREFIX", ".VARIABLES", "MAKE_RESTARTS",
                "-*-command-variables-*-", "-*-eval-flags-*-", ".FEATURES", "VPATH",
                "MAKEFILES", "VORNMAKEFLAGS", "SUFFIXES", ".SUFFIXES",
                "GPATH", ".LOADED", ".INCLUDE_DIRS", "MAKE_VERSION", "MAKE_HOST", "%", "@",
                "<", "*", "^"]
EVALS = ["X=1", "all: ; @:", "$(info e)", "x:=$(y)", "", "\\", "define", "endef", "ifdef",
         "else", "-include nothere", "override", "export", ".PHONY: all", "vpath", "a b c",
         "#", "$", "$(", "${", ":", "::=", "+=1", "x y z", "ifeq (,)", "endif", "\t@:",
         ".DEFAULT_GOAL := y", "MAKEFLAGS += k", "MAKEFLAGS := $(MAKEFLAGS) -j2",
         "MAKEFLAGS=-j0", "MAKEFLAGS=-Ox", "MAKEFLAGS=--debug=x"]

# Text that could reach a function running commands, writing files or
# loading code when make expands it.
DANGER = re.compile(r"\$[({][\s\\]*(shell|file|load|guile|eval|call|value|foreach|let)")


def safe(s):
    s = s.replace("D", "E").replace("--su", "--sx")
    if DANGER.search(s):
        s = s.replace("$", "%")
    return s


def rvar(r):
    if r.random() < 0.3:
        return r.choice(SPECIAL_VARS)
    return "".join(r.choice(VARCHARS) for _ in range(r.randint(0, 6)))


def rvalue(r):
    if r.random() < 0.2:
        # Never a target of rec.mk: MAKEFILES naming one recurses for ever.
        return r.choice(["", "-k", "-j2", "k s", "--", "$(MAKEFLAGS)", "\\", "x\\ y",
                         "$(x", "$$", "-Onone", "nothere"])
    return "".join(r.choice(VARCHARS) for _ in range(r.randint(0, 12)))


def assignment(r):
    op = r.choice(["=", ":=", "::=", ":::=", "+=", "?=", "!=", "=", "="])
    if op == "!=":
        op = "="  # a command-line != would run its value as a command
    pre = r.choice(["", "", "", "override ", "export ", "unexport ", "define ", "private ",
                    "undefine "])
    return pre + rvar(r) + op + rvalue(r)


def name(r):
    return r.choice(NAMES)


def long_opt(r):
    n = r.choice(LONG)
    if r.random() < 0.3:
        n = n[:r.randint(1, len(n))]  # an abbreviation, maybe ambiguous
    form = r.random()
    if form < 0.4:
        return ["--" + n]
    arg = r.choice(NUMS + FLOATS + SYNC + DEBUG + NAMES)
    if form < 0.8:
        return ["--%s=%s" % (n, arg)]
    return ["--" + n, arg]


def short_group(r):
    g = "-" + "".join(r.choice(LETTERS + "xZ:?-=0") for _ in range(r.randint(1, 5)))
    return [g]


def switch(r, jobserver_values):
    k = r.random()
    if k < 0.12:
        return short_group(r)
    if k < 0.22:
        v = r.choice(NUMS)
        return r.choice([["-j" + v], ["-j", v], ["--jobs=" + v], ["--jobs", v]])
    if k < 0.28:
        v = r.choice(FLOATS)
        return r.choice([["-l" + v], ["-l", v], ["--load-average=" + v], ["--max-load=" + v]])
    if k < 0.34:
        v = r.choice(SYNC)
        return r.choice([["-O" + v], ["-O", v], ["--output-sync=" + v], ["--output-sync"]])
    if k < 0.40:
        v = r.choice(DEBUG)
        return r.choice([["--debug=" + v], ["--debug"], ["--debug", v], ["-d"]])
    if k < 0.45:
        v = r.choice(["sub", "nothere", "", "sub/", "sub//", ".", "./", "~", "x y",
                      "Makefile"])
        return r.choice([["-C", v], ["-C" + v], ["--directory=" + v]])
    if k < 0.50:
        v = r.choice(["Makefile", "nothere", "", "-", "sub", "rec.mk", "re.mk", "x y", "."])
        return r.choice([["-f", v], ["-f" + v], ["--file=" + v], ["--makefile", v]])
    if k < 0.54:
        v = r.choice(["", "sub", "nothere", " ", "-", "x\\y"])
        return r.choice([["-I", v], ["-I" + v], ["--include-dir=" + v]])
    if k < 0.60:
        v = name(r)
        opt = r.choice(["-W", "-o", "--what-if=", "--new-file=", "--assume-old=",
                        "--old-file=", "--assume-new="])
        return [opt + v] if opt.endswith("=") or r.random() < 0.5 else [opt, v]
    if k < 0.65:
        v = r.choice(EVALS)
        return r.choice([["--eval=" + v], ["--eval", v]])
    if k < 0.70:
        v = r.choice(jobserver_values)
        return r.choice([["--jobserver-fds=" + v], ["--jobserver-auth=" + v],
                         ["--sync-mutex=" + v] if r.random() < 0.3 else ["--jobserver-fds=" + v],
                         ["--jobserver-fds", v]])
    if k < 0.80:
        return long_opt(r)
    if k < 0.85:
        return ["--"]
    if k < 0.93:
        return [assignment(r)]
    return [name(r)]


def make_words(r, jobserver_values, lo=0, hi=8):
    words = []
    for _ in range(r.randint(lo, hi)):
        words += switch(r, jobserver_values)
    return [safe(w) for w in words]


def quote_word(r, w):
    # Blanks and backslashes inside a word are escaped, as make writes them,
    # now and then not.
    if r.random() < 0.85:
        w = w.replace("\\", "\\\\").replace(" ", "\\ ").replace("\t", "\\\t")
    return w


def flags_value(r, jobserver_values):
    k = r.random()
    if k < 0.2:
        # The traditional form: letters without a dash.
        v = "".join(r.choice(LETTERS + "xZ") for _ in range(r.randint(0, 6)))
        if r.random() < 0.5:
            v += " " + " ".join(make_words(r, jobserver_values, 0, 3))
    elif k < 0.3:
        v = r.choice(["", " ", "\t", "\\", "x\\", " \\", "k\\ s", "  k  ", "-", "--", "-- x=1",
                      "ks -- X=1 Y\\ Z=2", "=", "-j", "j", "-j --jobserver-fds=", "\\\\",
                      "k s", "-k\\", "$(MAKEFLAGS)", "$$", "$(x", "${"])
    else:
        words = [quote_word(r, w) for w in make_words(r, jobserver_values, 1, 6)]
        sep = lambda: r.choice([" ", " ", "  ", "\t", " \t "])
        v = ""
        for w in words:
            v += w + sep()
        if r.random() < 0.6:
            v = v.rstrip()
        if r.random() < 0.1:
            v += "\\"
    return safe(v)


MAKEFILES = {
    "Makefile": "all: ; @:\nx y sub nothere: ; @echo $@\nlib.a(x.o): ; @:\n",
    "rec.mk": "all: ; @$(MAKE) -f rec.mk leaf\nleaf: ; @echo [$(MAKEFLAGS)] [$(MFLAGS)]\n",
    "sub/Makefile": "all: ; @echo in sub\n",
    # Remade on the first run, so the run starts again with its switches.
    "re.mk": "include inc.mk\ninc.mk: ; @echo X = 1 > $@\nall: ; @echo [$(X)] [$(MAKE_RESTARTS)]\n",
}


MAKE = None


def prepare(work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "tmp"))
    os.makedirs(os.path.join(work, "sub"))
    os.makedirs(os.path.join(work, "bin"))
    os.symlink(MAKE, os.path.join(work, "bin", "make"))
    for n, text in MAKEFILES.items():
        with open(os.path.join(work, n), "w") as f:
            f.write(text)
    fifo = os.path.join(work, "pool")
    os.mkfifo(fifo, 0o600)
    with open(os.path.join(work, "plain"), "w") as f:
        f.write("x")
    return [fifo, os.path.join(work, "plain"), "pool", "plain", "", "x", "3,4", "-1,-1",
            "fifo:" + fifo, os.path.join(work, "nothere"), os.path.join(work, "sub"),
            "a" * 5000, "\\", "x y"]


def gen_case(r, make, work, jobserver_values):
    args = make_words(r, jobserver_values)
    rec = r.random() < 0.4
    if rec:
        args = ["-f", r.choice(["rec.mk", "re.mk"])] + args
        argv0 = make
    else:
        # Names that a nested $(MAKE) (rec.mk may still be read through a
        # random -f) finds as no program at all, or as ours through bin/.
        argv0 = r.choice([make, make, make, "make", "", "vmake", "C:\\tools\\make.exe",
                          "x\\.exe", "\\.exe", "x/y/make", "./make", "..", "a:b"])
    # bin/make is ours: nothing may start another make program.
    env = {"PATH": os.path.join(work, "bin") + ":/usr/bin:/bin", "HOME": work,
           "TMPDIR": os.path.join(work, "tmp"), "LC_ALL": "C"}
    env.update(SAN_ENV)
    entries = []
    if r.random() < 0.6:
        env["MAKEFLAGS"] = flags_value(r, jobserver_values)
    if r.random() < 0.3:
        env["VORNMAKEFLAGS"] = flags_value(r, jobserver_values)
    if r.random() < 0.15:
        env["MAKELEVEL"] = r.choice(NUMS + ["-", "--1", "1-", "x"])
    if r.random() < 0.15:
        env["MAKE_RESTARTS"] = r.choice(NUMS + ["-", "--1", "-3", "-x", "x"])
    if r.random() < 0.1:
        env["MFLAGS"] = flags_value(r, jobserver_values)
    for _ in range(r.randint(0, 3)):
        env[safe(rvar(r)).replace("=", "").replace("\0", "")] = safe(rvalue(r))
    if r.random() < 0.1:
        entries += [r.choice(["noequals", "", "=", "==", "=x", " =y", "MAKEFLAGS", "PATH",
                              "Path=/x", "path=/y", "PATH=", "MAKEFLAGS==k"])
                    for _ in range(r.randint(1, 4))]
    if r.random() < 0.03:
        big = r.choice(["many", "long"])
        if big == "many":
            entries += ["V%d=%d" % (i, i) for i in range(r.randint(1000, 20000))]
        else:
            entries.append("BIG=" + "x" * r.randint(10000, 120000))
    envlist = ["%s=%s" % kv for kv in env.items() if kv[0]] + entries
    return [argv0] + args, envlist


def run_case(launcher, make, work, argv, envlist, timeout=10):
    envfile = os.path.join(work, ".env")
    argvfile = os.path.join(work, ".argv")
    enc = lambda xs: b"".join(x.encode("utf-8", "surrogateescape") + b"\0" for x in xs)
    with open(envfile, "wb") as f:
        f.write(enc(envlist))
    with open(argvfile, "wb") as f:
        f.write(enc([make] + argv))
    return fuzzpool.run_group([launcher, envfile, argvfile], work, None, timeout)


def classify(rc, out, err, hung, argv0_is_make=True):
    # A restart runs argv[0] again: a name that is no program cannot be.
    if not hung and rc in (126, 127) and not argv0_is_make:
        return None
    return fuzzpool.verdict(rc, out, err, hung, BAD_OUTPUT)


def worker(idx, launcher, make, work_root, findings, deadline, seed, counter, found):
    r = random.Random(seed + idx * 104729)
    work = os.path.join(work_root, "w%d" % idx)
    while time.time() < deadline:
        jobserver_values = prepare(work)
        argv, envlist = gen_case(r, make, work, jobserver_values)
        rc, out, err, hung = run_case(launcher, make, work, argv, envlist)
        counter.value += 1
        bad = classify(rc, out, err, hung, argv[0] == make)
        if bad:
            found.value += 1
            keep = os.path.join(findings, "sw-%d-%d" % (idx, int(time.time() * 1000)))
            os.makedirs(keep)
            shutil.copy(os.path.join(work, ".env"), os.path.join(keep, "env"))
            shutil.copy(os.path.join(work, ".argv"), os.path.join(keep, "argv"))
            with open(os.path.join(keep, "report.txt"), "wb") as f:
                f.write(("== %s (rc %s)\nargv: %r\nenv: %r\n" % (bad, rc, argv, [
                    e for e in envlist if not re.match(r"V\d", e)][:40])).encode())
                f.write(b"-- stdout\n" + out[-4000:] + b"\n-- stderr\n" + err[-8000:] + b"\n")
    shutil.rmtree(work, ignore_errors=True)


def main():
    a = fuzzpool.parse_args("/tmp/vorn-fuzz-sw")
    global MAKE
    MAKE = a.make
    launcher = os.path.join(a.work, "launcher")
    with open(launcher + ".c", "w") as f:
        f.write(LAUNCHER_C)
    subprocess.check_call(["cc", "-O1", "-o", launcher, launcher + ".c"])
    fuzzpool.run_pool(a, worker, launcher, a.make)


if __name__ == "__main__":
    main()
