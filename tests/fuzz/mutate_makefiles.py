#!/usr/bin/env python3
"""Mutation fuzzer for the makefile reader, the expansion engine and the functions.

Feeds mutated makefile text to a sanitizer build of make and keeps every input
that crashes it, hangs it, or makes ASan/UBSan speak.  Not part of ctest or CI:
run it by hand, for as long as you like.

    tests/fuzz/mutate_makefiles.py --make build/linux-asan/make \\
        --out /tmp/mkfuzz --workers 4 --minutes 30

Seeds are the files embedded in tests/cases/**/*.case plus the snippets and
corner cases below; --generate sets the share of inputs built from a small
grammar of makefile constructs instead of mutated seeds.  Findings land in OUT/findings/ (input, arguments and output), one per distinct
signature; --replay FILE runs one saved input again and prints what happened.

Mutated text must never run anything: inputs naming the shell, loadable
objects, make itself or absolute / parent paths are dropped, make runs with
-q (no recipes, except while remaking makefiles), SHELL=/bin/false on its
command line, PATH=/nonexistent, in a scratch directory of its own and, when
started as root, as the unprivileged user nobody.
"""

import argparse
import hashlib
import multiprocessing
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

ASAN_OPTIONS = ("detect_leaks=1:abort_on_error=0:exitcode=86:"
                "allocator_may_return_null=1:handle_abort=1:allow_user_segv_handler=0:"
                "detect_stack_use_after_return=0:hard_rss_limit_mb=1500")
UBSAN_OPTIONS = "print_stacktrace=1:halt_on_error=1:exitcode=87"

SNIPPETS = [
    # reader
    "ifeq ($(a),b)\nx = 1\nelse ifneq '$(a)' \"c\"\nx = 2\nelse\nx = 3\nendif\nifdef x\nendif\nifndef y\n$(info $(x))\nendif\n",
    "define v\nline1\n  $(x)\nendef\ndefine w :=\na\nendef\ndefine u +=\nb\nendef\noverride define o\n1\nendef\n$(info $(v)$(w)$(u))\n",
    "a = one \\\n  two \\\n\\\n three\n$(info [$(a)])\nall: ; @:\n",
    "export A B = 1\nunexport C\noverride D := 2\nprivate E = 3\nexport\nunexport\nexport F\n",
    "t: V = 1\nt: override W += 2\nt: private X := 3\n%.o: Y = 4\nt: export Z ?= 5\nt:\n\t@:\n",
    "objs = a.o b.o\n$(objs): %.o: %.c\n\t@:\nx.y z.y : %.y : %.q | order\n\t@:\n",
    "a:: b\n\t@:\na:: c\n\t@:\nb c:\n",
    ".SECONDEXPANSION:\nx = y\nt: $$(x) $$@.c $$*.h $$$$\n\t@:\n%.o: $$(addsuffix .c,$$*)\n",
    "lib(a.o b.o): ; @:\nlib(x.o) lib2(y.o z.o)(w): q\nall: lib(a.o)\n",
    "vpath %.c src:other\nvpath %.h\nvpath\nVPATH = a:b c\nvpath % .\n",
    "x = $(y)\ny = $(x)\n$(info $(x))\n",
    "x = a b c\n$(info $(x:a=b) $(x:%=%.o) ${x:b=} $(x:=) $(x:%) $(x:%=))\n",
    "n = x\n$(n)$(n) = 1\n$(info $(xx) $($(n)$(n)) ${$(n)} $($(n)))\n",
    "f = $(1)$(2)$(0)\n$(info $(call f,a,b) $(call f) $(call f,,,,,,,,,))\n",
    "r = $(if $(1),$(call r,$(wordlist 2,$(words $(1)),$(1))),done)\n$(info $(call r,a b c d e f g h i j))\n",
    "$(eval a = 1)\n$(eval $(a) = 2)\n$(eval define q\nb\nendef)\n$(info $(1))\n",
    "$(info $(subst a,b,aaa) $(subst ,b,aaa) $(subst a,,) $(subst a,b,c,d))\n",
    "$(info $(patsubst %.c,%.o,a.c b.c) $(patsubst %,%%,x) $(patsubst \\%,y,%) $(patsubst ,,a))\n",
    "$(info [$(strip  a   b  )] $(findstring a,bab) $(findstring ,x) $(filter %.c a,a.c b a) $(filter-out %,a b))\n",
    "$(info $(sort c b a b) $(sort) $(word 1,a b) $(word 0,a) $(word 99999999999999999999,a) $(word -1,a) $(word x,a))\n",
    "$(info $(wordlist 0,1,a) $(wordlist 2,1,a b) $(wordlist 1,999999999999,a b) $(wordlist -3,2,a) $(wordlist 1,,a))\n",
    "$(info $(words a b  c) $(words) $(firstword) $(firstword a b) $(lastword a b) $(lastword))\n",
    "$(info $(dir a/b c) $(notdir a/b c/) $(suffix a.b c d.e.f) $(basename a.b/c d.e) $(dir) $(notdir ))\n",
    "$(info $(addsuffix .c,a b) $(addprefix x/,a b) $(join a b c,1 2) $(join,) $(addsuffix ,))\n",
    "$(info $(wildcard *.c */*.h [a-) $(realpath . nosuch) $(abspath a/../b ./c //d) $(abspath))\n",
    "$(info $(if ,a,b) $(if x,a) $(if ,a) $(or ,,c) $(and a,,c) $(and a,b) $(or))\n",
    "$(info $(foreach v,a b c,$(v)-) $(foreach ,a,b) $(foreach v,,x) $(foreach v,a,$(foreach v,b,$(v))))\n",
    "x = $$y\n$(info $(value x) $(origin x) $(origin undefined) $(flavor x) $(flavor y) $(origin @) $(value))\n",
    "$(info hi)\n$(warning careful)\n$(error stop here)\n",
    "$(file >out.txt,text)\n$(file >>out.txt,more)\n$(info $(file <out.txt))\n$(file <nosuch)\n$(file <)\n",
    "a := x\na += $(a:x=y)\na := $(a:x=z)w\n$(info $(words $(a)) $(a))\n",
    "$(info $(call $(x)) $(call ,a) $(call subst,a,b,aaa) $(call info) $(call if,a,b))\n",
    "ifeq (a,a\nendif\nifeq \"a\" 'b'\nelse junk\nendif\nifeq (,)x\nendif\n",
    "endef\nendif\nelse\ndefine\nifdef\n",
    ".PHONY: all\n.SUFFIXES: .c .o\n.c.o:\n\t@:\n.DEFAULT:\n\t@:\n.DELETE_ON_ERROR:\n.NOTPARALLEL:\n.ONESHELL:\n.EXPORT_ALL_VARIABLES:\n",
    "a: b | c d\nb: ; @:\n%: %.x\n%:: %.y\n(%): %\n",
    "x = 1\nx += 2\nx ?= 3\nx := $(x)\nx ::= 4\nx :::= $(x)\ny += 5\n$(info $(x) $(y))\n",
    "all:\n\t@echo $@ $< $^ $+ $* $? $| $(@D) $(@F) $(<D) $(^F) $(*D)\n",
    ".RECIPEPREFIX = >\nall:\n> @:\n.RECIPEPREFIX =\n",
    "include nosuch.mk\n-include a.mk b.mk\nsinclude $(x)\n",
    ".DEFAULT_GOAL := x\n.VARIABLES: \n$(info $(.VARIABLES))\n$(info $(.FEATURES) $(.INCLUDE_DIRS) $(MAKEFILE_LIST))\n",
    "$(info $(x $(info ${a}) ${(} $(} $()) $(  ) $( a) $(a ) $($$) $$$)\n",
    "x = $(eval undefine x)a\ny := b\ny += $(eval undefine y)c\nf = $(eval f := 1)$(1)\n"
    "$(info $(x) $(y) $(call f,2) $(x:a=b))\n.DEFAULT_GOAL := q\nundefine .DEFAULT_GOAL\n",
]

# One-line corner cases of the reader and the functions.
EDGE_CASES = [
 b"ifeq\n", b"ifeq (\n", b"ifeq (a\n", b"ifeq (a,\n", b"ifeq 'a'\n", b"ifeq 'a' \n", b"ifeq 'a' 'b\nendif\n",
 b"ifeq ,a,b)\nendif\n", b"ifdef\nendif\n", b"ifdef $(x)\nendif\n", b"else\n", b"endif x\n", b"ifdef a\nelse\nelse\nendif\n",
 b"ifdef a\nelse ifdef\nendif\n", b"ifdef a\nelse junk\nendif\n", b"ifdef a b\nendif\n",
 b"define\nendef\n", b"define x\n", b"define x\ndefine y\nendef\n", b"define x =\nendef junk\n", b"define $(x)\nendef\n",
 b"define x junk\nendef\n", b"endef\n", b"undefine\n", b"undefine $(x)\n", b"override\n", b"override define\n", b"export define x\nendef\n",
 b"private\n", b"private x\n", b"export =\n", b"= x\n", b":= x\n", b": x\n", b"::\n", b":::\n", b"a:::b\n", b"a&:b\n", b"&:\n",
 b"a: b :\n", b"a: b: c: d\n", b"%: %: %\n", b"a: %: %.c\n", b"a b: %.o: %.c\n\t@:\n", b"%.o %.c: %\n", b"a:|\n", b"a:||b\n", b"a: | | b\n",
 b"lib(\n", b"lib(a\n", b"lib()\n", b"(a): b\n", b"lib((a)): b\n", b"lib(a)(b): c\n", b"a(b c)d: e\n", b"lib(%): %\n", b"lib(a b c: d\n",
 b"\tx\n", b"\t\n", b" \t:\n", b"a: ; \\\n", b"\\\n", b"\\", b"a = \\", b"a = b\\\\\n", b"x\\\ny: z\n",
 b"vpath\n", b"vpath %\n", b"vpath % a b\n", b"vpath %::: ::\n", b"vpath :\n", b"vpath $(x) $(y)\n",
 b".RECIPEPREFIX = \n", b".RECIPEPREFIX := $(empty)\n", b".RECIPEPREFIX = \\\n", b".RECIPEPREFIX=a\na b\n",
 b"include\n", b"include $(empty)\n", b"-include *\n", b"include [\n", b"include *.nomatch\n",
 b".SECONDEXPANSION:\na: $$(\n", b".SECONDEXPANSION:\na: $$(x\nb: a\n", b".SECONDEXPANSION:\n%.o: $$(\n", b".SECONDEXPANSION:\na: $$$$(\n",
 b".SECONDEXPANSION:\na: $$(eval $$@: x)\n", b".SECONDEXPANSION:\na: $$(eval a: $$$$(eval a: b))\n",
 b"x = $(\n", b"x := $(\n", b"x := ${\n", b"x := $(info\n", b"x := $(info a\n", b"x := $(info (\n", b"x := ${info {\n",
 b"$(\n", b"$(x\n", b"$(x)\n", b"$x\n", b"$\n", b"$$\n", b"$(info $()\n", b"$(info $(:))\n", b"$(info $(:=))\n", b"$(info $(a:=b=c))\n",
 b"$(info $(%:%=%))\n", b"x=a\n$(info $(x:a=%))\n$(info $(x:%=%%))\n$(info $(x:%a=))\n",
 b"\xff\xfe\n", b"a\x00b = c\n", b"\x00\n", b"a = \x00\n", b"a: \x00\n", b"\r\n", b"a:\r\n\t\r\n", b"a = b\r\\\r\nc\r\n",
 b"%\n", b"%:\n", b"%::\n", b"%:: ; @:\n", b".SUFFIXES: .a\n.a:\n\t@:\n", b".c.o.a:\n", b".a.b: c\n", b".PHONY: %\n",
 b".DEFAULT_GOAL = \n", b".DEFAULT_GOAL = a b\n", b"MAKEFILES = x\n", b".EXTRA_PREREQS = a\nall: ;\n", b".LIBPATTERNS = \nall: -lc\n",
 b"all: -l\n", b"all: -l%\n", b".LIBPATTERNS = %\nall: -lx\n", b".LIBPATTERNS = lib%%.a\nall: -lx\n", b"all: -l$(x)\n",
 b"a:\n\t$(eval a: b)\n", b"x = $(eval x = y)\n$(info $(x))\n", b"x = $(eval undefine x)\n$(info $(x))\n", b"x = $(eval override x := 1)$(x)\n$(info $(x))\n",
 b"f = $(eval f = $(1))\n$(info $(call f,a))\n",
 b"$(foreach x,a,$(eval x = 1))\n", b"$(foreach x,a b,$(eval undefine x))\n", b"$(call x,$(eval undefine 1))\n",
 b"x = $(file >x,$(x))\n$(info $(x))\n", b"$(file >x)\n$(info $(file <x))\n", b"$(file >,a)\n",
]

TOKENS = [
    "$(", ")", "${", "}", ":", "::", "|", ";", "%", "\\", "\n", "\t", "=", ":=",
    "::=", ":::=", "+=", "?=", "define ", "endef", "ifeq (", "ifneq ", "ifdef ",
    "ifndef ", "else", "endif", "include ", "-include ", "$$", "$@", "$*", "$<",
    "(", "lib(", ",", " ", "#", "\\\n", "\r", "\r\n", "\0", "export ", "unexport ",
    "override ", "private ", "undefine ", "$(eval undefine ", "vpath ", ".SECONDEXPANSION:\n", ".PHONY:", "$(eval ",
    "$(call ", "$(foreach v,", "$(if ", "$(value ", "$(origin ", "$(flavor ",
    "$(info ", "$(warning ", "$(subst ", "$(patsubst ", "$(word ", "$(wordlist ",
    "$(words ", "$(sort ", "$(strip ", "$(filter ", "$(filter-out ", "$(dir ",
    "$(notdir ", "$(suffix ", "$(basename ", "$(addsuffix ", "$(addprefix ",
    "$(join ", "$(wildcard ", "$(realpath ", "$(abspath ", "$(or ", "$(and ",
    "$(findstring ", "$(firstword ", "$(lastword ", "$(file <", "$(file >",
    "999999999999999999999", "-1", "0", "2147483648", "4294967296", "%.o", "%.c",
    ".DEFAULT_GOAL", ".RECIPEPREFIX", ".VARIABLES", ".EXTRA_PREREQS", "MAKEFILE_LIST",
    ".INCLUDE_DIRS", ".LIBPATTERNS", "VPATH", "GPATH", "\\%", "'", '"', "*", "?", "[",
    "~", "a" * 300, "$(x)", "x", "$(1)", "$(0)", "::", ":&", "&:", "=\n", "\\\\\n",
]

# Anything that could make the text run a program or reach outside its
# scratch directory.
UNSAFE = re.compile(
    rb"shell|!=|load|MAKE|SHELL|\.\.|~|(?:^|[\s>,(=:;'\"|<{}\[*?@\\])/|"
    rb"guile|\$\{?\(?/", re.IGNORECASE)


def safe(data):
    return UNSAFE.search(data) is None


def load_seeds():
    seeds = [s.encode() for s in SNIPPETS] + EDGE_CASES
    cases = os.path.join(ROOT, "tests", "cases")
    for dirpath, _, names in os.walk(cases):
        for name in sorted(names):
            if not name.endswith(".case"):
                continue
            with open(os.path.join(dirpath, name), "rb") as fh:
                lines = fh.read().split(b"\n")
            body = None
            for line in lines + [b"=== end"]:
                if line.startswith(b"=== "):
                    if body is not None:
                        seeds.append(b"\n".join(body) + b"\n")
                    body = [] if line.startswith(b"=== file ") else None
                elif body is not None:
                    body.append(line[1:] if line.startswith(b"\\===") else line)
    out = []
    for s in seeds:
        s = s.replace(b"#DIR#", b"").replace(b"#TMP#", b"").replace(b"#SO#", b".so")
        if s.strip() and safe(s):
            out.append(s)
    return out


FUNCS = ["subst", "patsubst", "strip", "findstring", "filter", "filter-out", "sort", "word",
         "wordlist", "words", "firstword", "lastword", "dir", "notdir", "suffix", "basename",
         "addsuffix", "addprefix", "join", "wildcard", "realpath", "abspath", "if", "or", "and",
         "foreach", "call", "value", "origin", "flavor", "eval", "info", "warning", "file",
         "let", "intcmp"]
NAMES = ["x", "y", "f", "1", "2", "0", "@", "<", "*", "^", "+", "?", "|", "%", "a b", " x",
         "x ", "", ".VARIABLES", ".DEFAULT_GOAL", "MAKEFILE_LIST", ".RECIPEPREFIX", "VPATH",
         ".FEATURES", "CURDIR", "@D", "*F", ".EXTRA_PREREQS", ".LIBPATTERNS", "-", ".SHELLSTATUS"]
WORDS = ["a", "b.c", "src/y.c", "*.c", "sub/*", "%", "%.o", "a%b", "\\%", "-1", "0", "1", "2",
         "3", "99999999999999999999", "4294967296", "2147483647", " ", "  ", "\t", ",", "(",
         ")", "{", "}", ":", "=", "#", "\\", "'", "\"", "lib(a.o)", "x.y.z", ".", "./a",
         "a/", "a//b", "[a-c]*", "?", "x~", ""]
OPS = ["=", ":=", "::=", ":::=", "+=", "?="]


def gen_expr(rng, depth):
    r = rng.random()
    if depth <= 0 or r < 0.3:
        return rng.choice(WORDS)
    if r < 0.45:
        o, c = rng.choice([("(", ")"), ("{", "}")])
        return "$" + o + rng.choice(NAMES + [gen_expr(rng, depth - 1)]) + c
    if r < 0.5:
        return "$(" + rng.choice(NAMES) + ":" + gen_expr(rng, 0) + "=" + gen_expr(rng, 0) + ")"
    if r < 0.55:
        return rng.choice(["$$", "$@", "$<", "$*", "$x", "$1", "$", "$$(x)"])
    if r < 0.6:
        return gen_expr(rng, depth - 1) + " " + gen_expr(rng, depth - 1)
    fn = rng.choice(FUNCS)
    nargs = rng.choice([0, 1, 1, 2, 2, 3, 3, 4, 6])
    args = ",".join(gen_expr(rng, depth - 1) for _ in range(nargs))
    if fn == "foreach" and rng.random() < 0.7:
        args = "v," + gen_expr(rng, depth - 1) + ",$(v)" + gen_expr(rng, depth - 1)
    if fn == "let" and rng.random() < 0.7:
        args = "v w," + gen_expr(rng, depth - 1) + ",$(v)$(w)" + gen_expr(rng, depth - 1)
    if fn == "file":
        args = rng.choice(["<", ">", ">>", ""]) + rng.choice(["out", "a.c", "", " out"]) + \
            ("," + gen_expr(rng, depth - 1) if rng.random() < 0.5 else "")
    close = rng.choice([")"] * 20 + [""])
    return "$(" + fn + rng.choice([" ", " ", "\t", "  "]) + args + close


def gen_line(rng, depth):
    r = rng.random()
    e = lambda: gen_expr(rng, rng.randrange(4))
    if r < 0.25:
        mod = rng.choice(["", "", "override ", "export ", "private ", "unexport ", "undefine "])
        return mod + rng.choice(NAMES[:3] + [e()]) + " " + rng.choice(OPS) + " " + e()
    if r < 0.45:
        tgt = rng.choice(["all", "a", "%.o", "lib(a.o)", "a b", e()])
        sep = rng.choice([":", "::", "&:", ":"])
        line = tgt + sep + " " + e()
        x = rng.random()
        if x < 0.2:
            line += " | " + e()
        elif x < 0.35:
            line += ": " + e()
        elif x < 0.5:
            line = tgt + ": " + rng.choice(NAMES[:3]) + " " + rng.choice(OPS) + " " + e()
        if rng.random() < 0.5:
            line += "\n\t" + e()
        elif rng.random() < 0.3:
            line += " ; " + e()
        return line
    if r < 0.6:
        kw = rng.choice(["ifeq (%s,%s)", "ifneq '%s' '%s'", "ifeq \"%s\" '%s'", "ifdef %s%s",
                         "ifndef %s%s", "ifeq (%s, %s"])
        body = "\n".join(gen_line(rng, depth - 1) for _ in range(rng.randrange(3))) \
            if depth > 0 else ""
        tail = rng.choice(["\nendif", "\nelse\n" + (gen_line(rng, depth - 1) if depth > 0 else "")
                           + "\nendif", "\nelse ifdef x\nendif", ""])
        return (kw % (e(), e())) + "\n" + body + tail
    if r < 0.7:
        body = "\n".join(gen_line(rng, depth - 1) for _ in range(rng.randrange(3))) \
            if depth > 0 else e()
        return "define " + rng.choice(NAMES[:3]) + rng.choice(["", " =", " :=", " +="]) + \
            "\n" + body + rng.choice(["\nendef", "\nendef", ""])
    if r < 0.8:
        inner = gen_line(rng, depth - 1) if depth > 0 else e()
        return "$(eval " + inner.replace("$", rng.choice(["$", "$$"])) + ")"
    if r < 0.85:
        return rng.choice(["vpath ", "-include ", "export ", "unexport ", ".PHONY: ",
                           ".SECONDEXPANSION:\n", ".SUFFIXES: ", ".DEFAULT: "]) + e()
    return "$(info " + e() + ")"


def generate(rng):
    lines = [gen_line(rng, 2) for _ in range(rng.randrange(1, 12))]
    return ("\n".join(lines) + "\n").encode()


def rand_chunk(rng, data):
    if not data:
        return b""
    a = rng.randrange(len(data))
    b = min(len(data), a + rng.choice([1, 2, 4, 8, 16, 64, 256]))
    return data[a:b]


def mutate(rng, data, corpus):
    data = bytearray(data)
    for _ in range(rng.choice([1, 1, 2, 3, 4, 8])):
        op = rng.randrange(11)
        pos = rng.randrange(len(data) + 1)
        if op == 0 and data:                       # flip a bit
            p = rng.randrange(len(data))
            data[p] ^= 1 << rng.randrange(8)
        elif op == 1 and data:                     # random byte
            data[rng.randrange(len(data))] = rng.randrange(256)
        elif op in (2, 3, 4):                      # special token
            tok = rng.choice(TOKENS).encode()
            data[pos:pos] = tok
        elif op == 5 and data:                     # delete a chunk
            n = rng.choice([1, 2, 4, 16, 64])
            del data[pos:pos + n]
        elif op == 6 and data:                     # duplicate a chunk
            chunk = rand_chunk(rng, bytes(data))
            data[pos:pos] = chunk * rng.choice([1, 2, 3, 50])
        elif op == 7:                              # splice another input
            other = rng.choice(corpus)
            if rng.random() < 0.5:
                cut = rng.randrange(len(data) + 1)
                ocut = rng.randrange(len(other) + 1)
                data = data[:cut] + other[ocut:]
            else:
                data[pos:pos] = rand_chunk(rng, other)
        elif op == 8 and data:                     # swap two lines
            lines = bytes(data).split(b"\n")
            if len(lines) > 1:
                i, j = rng.randrange(len(lines)), rng.randrange(len(lines))
                lines[i], lines[j] = lines[j], lines[i]
                data = bytearray(b"\n".join(lines))
        elif op == 9:                              # wrap a chunk in a call
            if data:
                a = rng.randrange(len(data))
                b = min(len(data), a + rng.randrange(1, 40))
                fn = rng.choice(TOKENS[TOKENS.index("$(eval "):]).encode()
                if not fn.startswith(b"$("):
                    fn = b"$(call "
                data[a:b] = fn + bytes(data[a:b]) + rng.choice([b")", b"", b",", b",,)"])
        elif op == 10 and data:                    # repeat a line many times
            lines = bytes(data).split(b"\n")
            i = rng.randrange(len(lines))
            lines[i:i + 1] = [lines[i]] * rng.choice([2, 10, 200])
            data = bytearray(b"\n".join(lines))
    if len(data) > 200000:
        data = data[:200000]
    return bytes(data)


SAN_RE = re.compile(rb"ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:|"
                    rb"INTERNAL|AddressSanitizer:DEADLYSIGNAL|SUMMARY: UndefinedBehavior")
FRAME_RE = re.compile(rb"#\d+ 0x[0-9a-f]+ in (\S+) (\S+)")


def signature(rc, err):
    """A short text that tells distinct faults apart."""
    kind = b"rc%d" % rc
    m = re.search(rb"ERROR: (\w+Sanitizer): ([\w-]+)", err)
    if m:
        kind = m.group(1) + b":" + m.group(2)
    elif b"runtime error:" in err:
        m = re.search(rb"(\S+:\d+):\d+: runtime error: (.{0,40})", err)
        kind = b"ubsan:" + (m.group(1) + b":" + m.group(2) if m else b"?")
    elif b"INTERNAL" in err:
        kind = b"internal"
    frames = [f for f in FRAME_RE.findall(err)
              if b"/src/" in f[1] and b"_test" not in f[1]]
    if kind.endswith(b"stack-overflow"):
        # The innermost frames of a runaway recursion vary; the files
        # taking part tell the loops apart.
        where = b"|".join(sorted({os.path.basename(f[1].split(b":")[0]) for f in frames}))
    else:
        where = b"|".join(f[0] for f in frames[:3])
    return (kind + b"@" + where).decode(errors="replace")


def make_env():
    return {
        "PATH": "/nonexistent",
        "HOME": "/nonexistent",
        "LC_ALL": "C",
        "ASAN_OPTIONS": ASAN_OPTIONS,
        "UBSAN_OPTIONS": UBSAN_OPTIONS,
        "LSAN_OPTIONS": "print_suppressions=0",
    }


def pick_args(rng):
    args = ["-q"]
    for switch, chance in (("-p", 0.5), ("-r", 0.3), ("-R", 0.2),
                           ("--warn-undefined-variables", 0.15), ("-k", 0.1), ("-d", 0.1)):
        if rng.random() < chance:
            args.append(switch)
    if rng.random() < 0.3:
        # Goals that send the update walk through implicit rules and
        # archive members.
        args += rng.sample(["all", "a.o", "a", "lib(a.o)", "lib.a(b.o)", "sub/x.h", "x.y",
                            "b.c", "src/y.o", "t", "%.o"], rng.choice([1, 2]))
    return args


def run_one(make, workdir, data, args, use_eval, timeout, demote):
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    for sub in ("sub", "src"):
        os.makedirs(os.path.join(workdir, sub))
    for f in ("a.c", "b.c", "sub/x.h", "src/y.c"):
        open(os.path.join(workdir, f), "w").close()
    argv = [make] + args
    if use_eval:
        argv += ["-f", "empty.mk", "--eval=" + data.replace(b"\0", b"").decode("latin-1")]
        open(os.path.join(workdir, "empty.mk"), "w").close()
    else:
        with open(os.path.join(workdir, "Makefile"), "wb") as fh:
            fh.write(data)
    argv += ["SHELL=/bin/false", ".SHELLFLAGS=-c"]
    if demote:
        for dirpath, dirnames, filenames in os.walk(workdir):
            for n in dirnames + filenames:
                os.chown(os.path.join(dirpath, n), 65534, 65534)
        os.chown(workdir, 65534, 65534)

    def preexec():
        os.setsid()
        if demote:
            os.setgroups([])
            os.setgid(65534)
            os.setuid(65534)

    start = time.time()
    proc = subprocess.Popen(argv, cwd=workdir, env=make_env(), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            preexec_fn=preexec)
    hung = False
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        hung = True
        os.killpg(proc.pid, signal.SIGKILL)
        out, err = proc.communicate()
    return proc.returncode, hung, out, err, time.time() - start, argv


def classify(rc, hung, err):
    if b"hard rss limit exhausted" in err or b"memory exhausted" in err and rc == 2:
        return None  # text that grows without bound, as a makefile may ask
    if hung:
        return "hang"
    if rc < 0:
        return "signal%d" % -rc
    if rc in (86, 87) or SAN_RE.search(err):
        return "sanitizer"
    if rc not in (0, 1, 2):
        return "rc%d" % rc
    return None


def norm_msg(err):
    """The error message of a run without line numbers: a cheap novelty measure."""
    lines = err.split(b"\n")
    keys = set()
    for ln in lines[:20]:
        ln = re.sub(rb"\d+", b"N", ln)
        ln = re.sub(rb"'[^']*'", b"'X'", ln)
        keys.add(ln[:80])
    return keys


def worker(idx, opts, seeds, deadline, counter, lock, seen_sigs):
    rng = random.Random(opts.seed * 1000 + idx if opts.seed else None)
    workdir = os.path.join(opts.out, "work%d" % idx)
    findings = os.path.join(opts.out, "findings")
    corpus = list(seeds)
    seen_msgs = set()
    demote = os.geteuid() == 0
    n = 0
    while time.time() < deadline:
        if rng.random() < opts.generate:
            data = generate(rng)
            if rng.random() < 0.3:
                data = mutate(rng, data, corpus)
        else:
            data = mutate(rng, rng.choice(corpus), corpus)
        if not safe(data):
            continue
        args = pick_args(rng)
        # One argument may not pass 128 KiB.
        use_eval = len(data) < 60000 and rng.random() < 0.15
        try:
            rc, hung, out, err, dt, argv = run_one(opts.make, workdir, data, args, use_eval,
                                                   opts.timeout, demote)
        except OSError as e:
            print("[w%d] cannot run: %s" % (idx, e), flush=True)
            continue
        n += 1
        with lock:
            counter.value += 1
        verdict = classify(rc, hung, err)
        if verdict:
            sig = verdict + ":" + signature(rc, err) if verdict != "hang" else "hang"
            h = hashlib.sha1(data).hexdigest()[:12]
            with lock:
                new = sig not in seen_sigs
                seen_sigs[sig] = seen_sigs.get(sig, 0) + 1
            if new or verdict == "hang" and seen_sigs[sig] < 20:
                base_name = os.path.join(findings, h)
                with open(base_name + ".mk", "wb") as fh:
                    fh.write(data)
                with open(base_name + ".txt", "wb") as fh:
                    fh.write(("signature: %s\nrc: %s hung: %s time: %.1f\nargv: %r\n"
                              % (sig, rc, hung, dt, argv[1:])).encode())
                    fh.write(b"--- stderr\n" + err[-20000:] + b"\n--- stdout\n" + out[-3000:])
                print("[w%d] FINDING %s -> %s" % (idx, sig, base_name), flush=True)
            continue
        keys = norm_msg(err)
        if not keys <= seen_msgs and len(corpus) < 5000 and len(data) < 20000:
            seen_msgs |= keys
            corpus.append(data)
    return n


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--make", default=os.path.join(ROOT, "build", "linux-asan", "make"))
    ap.add_argument("--out", default="/tmp/mkfuzz")
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--minutes", type=float, default=10)
    ap.add_argument("--timeout", type=float, default=10)
    ap.add_argument("--seed", type=int, default=0)
    ap.add_argument("--generate", type=float, default=0.3,
                    help="share of inputs built from the grammar instead of mutated seeds")
    ap.add_argument("--replay", metavar="FILE")
    opts = ap.parse_args()
    opts.make = os.path.abspath(opts.make)
    os.makedirs(os.path.join(opts.out, "findings"), exist_ok=True)
    os.chmod(opts.out, 0o755)

    if opts.replay:
        with open(opts.replay, "rb") as fh:
            data = fh.read()
        rc, hung, out, err, dt, argv = run_one(
            opts.make, os.path.join(opts.out, "replay"), data, ["-q", "-p"], False,
            opts.timeout, os.geteuid() == 0)
        sys.stdout.buffer.write(err[-8000:])
        print("rc=%s hung=%s time=%.1fs verdict=%s" % (rc, hung, dt, classify(rc, hung, err)))
        return 0

    seeds = load_seeds()
    print("%d seeds, %d workers, %.0f minutes" % (len(seeds), opts.workers, opts.minutes),
          flush=True)
    deadline = time.time() + opts.minutes * 60
    mgr = multiprocessing.Manager()
    counter = mgr.Value("i", 0)
    lock = mgr.Lock()
    seen = mgr.dict()
    procs = [multiprocessing.Process(target=worker,
                                     args=(i, opts, seeds, deadline, counter, lock, seen))
             for i in range(opts.workers)]
    for p in procs:
        p.start()
    last = 0
    while any(p.is_alive() for p in procs):
        time.sleep(30)
        if time.time() - last > 120:
            last = time.time()
            print("runs: %d, signatures: %d" % (counter.value, len(seen)), flush=True)
    for p in procs:
        p.join()
    print("total runs: %d" % counter.value)
    for sig, count in sorted(seen.items()):
        print("%6d  %s" % (count, sig))
    return 0


if __name__ == "__main__":
    sys.exit(main())
