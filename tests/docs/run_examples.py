#!/usr/bin/env python3
"""Runs the examples of the manual and compares their output with the text.

An example in the manual is marked by an HTML comment, which the rendered page
does not show, and followed by its files and a console session:

    <!-- example NAME [linux] [windows] -->
    ```make
    (the Makefile)
    ```
    <!-- file PATH -->
    ```
    (any other file the example needs)
    ```
    ```console
    $ make ARGS
    (what make prints, standard output and error together)
    ```

The session ends the example. On Linux its `$` lines run in order in one
`sh` in a fresh directory, with our make first on PATH as `make`. Examples
marked `windows` run on the Windows build, under Wine, where every `$` line
must be a `make` command; `linux windows` runs on both, and an example
without marks is a Linux one. PREFIX in the environment of a Linux example
names an installation whose include/ holds the extension header.

Usage: run_examples.py --make PATH --manual docs/manual.md [--include DIR] [--wine WINE] [-k NAME]
"""

import argparse
import difflib
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

MARK = re.compile(r"^<!-- example (\S+)((?: \S+)*) -->$")
FILE = re.compile(r"^<!-- file (\S+) -->$")
FENCE = re.compile(r"^```(\S*)$")


class Example:
    def __init__(self, name, builds, line):
        self.name, self.builds, self.line = name, builds, line
        self.files = {}
        self.session = None


def parse(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    examples, current, pending_file = [], None, None
    i = 0
    while i < len(lines):
        line = lines[i]
        m = MARK.match(line)
        if m:
            if current is not None:
                sys.exit(f"{path}:{current.line}: example '{current.name}' has no session")
            builds = m.group(2).split() or ["linux"]
            current = Example(m.group(1), builds, i + 1)
            i += 1
            continue
        m = FILE.match(line)
        if m and current is not None:
            pending_file = m.group(1)
            i += 1
            continue
        m = FENCE.match(line)
        if m and current is not None:
            info = m.group(1)
            j = i + 1
            while j < len(lines) and lines[j] != "```":
                j += 1
            if j == len(lines):
                sys.exit(f"{path}:{i + 1}: unterminated code block")
            body = "\n".join(lines[i + 1:j]) + "\n"
            if pending_file is not None:
                current.files[pending_file] = body
                pending_file = None
            elif info == "make":
                current.files["Makefile"] = body
            elif info == "console":
                current.session = body
                examples.append(current)
                current = None
            i = j + 1
            continue
        i += 1
    if current is not None:
        sys.exit(f"{path}:{current.line}: example '{current.name}' has no session")
    names = [e.name for e in examples]
    dup = {n for n in names if names.count(n) > 1}
    if dup:
        sys.exit(f"{path}: examples named twice: {sorted(dup)}")
    return examples


def split_session(session):
    """The commands and the expected output of a session."""
    commands, expected = [], []
    for line in session.splitlines():
        if line.startswith("$ "):
            commands.append(line[2:])
        else:
            expected.append(line)
    return commands, "\n".join(expected) + ("\n" if expected else "")


def write_files(work, files):
    for rel, body in files.items():
        p = os.path.join(work, rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        # Recipe lines are written with a tab in the manual's source too.
        with open(p, "w", encoding="utf-8", newline="\n") as f:
            f.write(body)


def run_linux(example, make, include, root):
    work = os.path.join(root, example.name)
    bindir = os.path.join(root, "bin")
    if not os.path.isdir(bindir):
        os.mkdir(bindir)
        os.symlink(make, os.path.join(bindir, "make"))
    os.mkdir(work)
    write_files(work, example.files)
    commands, expected = split_session(example.session)
    env = {"PATH": bindir + ":/usr/local/bin:/usr/bin:/bin", "HOME": work,
           "LC_ALL": "C.UTF-8", "LANG": "C.UTF-8", "TMPDIR": root, "PREFIX": prefix(root, include)}
    for k in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if k in os.environ:
            env[k] = os.environ[k]
    script = "exec 2>&1\n" + "\n".join(commands) + "\n"
    r = subprocess.run(["/bin/sh", "-c", script], cwd=work, env=env, stdout=subprocess.PIPE,
                       stdin=subprocess.DEVNULL, timeout=120)
    return r.stdout.decode("utf-8", "replace"), expected


def prefix(root, include):
    """An installation prefix whose include/ holds the extension header."""
    p = os.path.join(root, "prefix")
    if include and not os.path.isdir(p):
        os.makedirs(os.path.join(p, "include"))
        shutil.copy(os.path.join(include, "vornmake.h"), os.path.join(p, "include"))
    return p


def run_windows(example, make, wine, root):
    work = os.path.join(root, example.name)
    os.mkdir(work)
    write_files(work, example.files)
    commands, expected = split_session(example.session)
    env = dict(os.environ)
    for k in [k for k in env if k.startswith("MAKE") or k == "MFLAGS"]:
        del env[k]
    env["WINEPATH"] = os.path.dirname(make)
    out = []
    for cmd in commands:
        words = shlex.split(cmd)
        if not words or words[0] != "make":
            sys.exit(f"example '{example.name}': only make commands run under Wine: {cmd}")
        r = subprocess.run([wine, make] + words[1:], cwd=work, env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=120)
        out.append(r.stdout.decode("utf-8", "replace").replace("\r\n", "\n"))
    return "".join(out), expected


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--make", required=True)
    ap.add_argument("--manual", required=True)
    ap.add_argument("--include", help="the directory holding vornmake.h, as PREFIX/include")
    ap.add_argument("--wine")
    ap.add_argument("-k", dest="only", help="run only the example of this name")
    args = ap.parse_args()
    make = os.path.abspath(args.make)
    build = "windows" if args.wine else "linux"

    examples = [e for e in parse(args.manual) if build in e.builds]
    if args.only:
        examples = [e for e in examples if e.name == args.only]
    failed = []
    with tempfile.TemporaryDirectory() as root:
        for e in examples:
            if build == "windows":
                got, want = run_windows(e, make, args.wine, root)
            else:
                got, want = run_linux(e, make, args.include, root)
            if got != want:
                failed.append(e.name)
                diff = difflib.unified_diff(want.splitlines(), got.splitlines(), "manual", "make",
                                            lineterm="")
                print(f"FAILED: example '{e.name}' (line {e.line}):\n" + "\n".join(diff))
    print(f"manual: {len(examples) - len(failed)} of {len(examples)} examples as shown")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
