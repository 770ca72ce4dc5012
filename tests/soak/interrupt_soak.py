#!/usr/bin/env python3
"""Interrupts a parallel recursive build at many moments and checks that each
one leaves no damage.

    tests/soak/interrupt_soak.py --make build/linux/make [--rounds N] [--seed S]

The build: a top makefile (read from standard input in some rounds, so that
its copy is made) runs -j8 -O three nested invocations, each making a dozen
targets whose recipes write a partial file, wait a little and then write the
final text. Each round starts the build, sends SIGINT to the whole process
group (as a terminal does) or SIGTERM to the top make alone or to the group,
at a moment drawn from a seeded schedule spread over the build's length,
and then checks:

  - the status: 130 for SIGINT, killed by SIGTERM for SIGTERM (or success
    when the build had already finished);
  - no process of the build still runs (each carries a marker in its
    environment, which /proc shows);
  - the temporary directory, private to the round, is empty (job-server
    FIFO, output lock, -O files, the copy of the makefile);
  - every target is either complete or absent, precious ones excepted (they
    may keep their partial text);
  - a following uninterrupted build succeeds and gives the same files as a
    build that was never interrupted.

Rounds and each run are bounded in number and time; nothing depends on how
fast the machine is, only the moments of the signals follow it.
"""
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import uuid

import soaklib

SUBDIRS = ("one", "two", "three")
TARGETS = 12
RUN_TIMEOUT = 120

TOP = """\
all: {subs}
{subs}:
\t+$(MAKE) --no-print-directory -C $@ all
.PHONY: all {subs}
"""

SUB = """\
objs := $(patsubst %,out/t%.txt,$(shell seq 1 {n}))
all: $(objs) out/keep.txt
.PRECIOUS: out/keep.txt
out/%.txt: | out
\t@echo partial > $@
\tvtsleep 50ms
\t@echo complete $@ > $@
out/keep.txt: | out
\t@echo partial > $@
\tvtsleep 100ms
\t@echo complete $@ > $@
out:
\tmkdir -p out
"""


class Failure(Exception):
    pass


def write_tree(root):
    subs = " ".join(SUBDIRS)
    with open(os.path.join(root, "Makefile"), "w") as fh:
        fh.write(TOP.format(subs=subs))
    for s in SUBDIRS:
        os.makedirs(os.path.join(root, s))
        with open(os.path.join(root, s, "Makefile"), "w") as fh:
            fh.write(SUB.format(n=TARGETS))


def outputs(root):
    """Every file below the subdirectories, with its text."""
    found = {}
    for s in SUBDIRS:
        out = os.path.join(root, s, "out")
        if not os.path.isdir(out):
            continue
        for name in os.listdir(out):
            with open(os.path.join(out, name), "rb") as fh:
                found[f"{s}/out/{name}"] = fh.read()
    return found


def half_made_precious(name, text):
    """A precious target keeps what its interrupted recipe had written: the
    partial text, or nothing when the signal came between the shell's
    opening of the file and its write."""
    return name.endswith("keep.txt") and text in (b"", b"partial\n")


def marked_processes(marker):
    """Processes whose environment carries MARKER (zombies have none)."""
    pids = []
    needle = marker.encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as fh:
                if needle in fh.read():
                    pids.append(int(entry))
        except OSError:
            continue
    return pids


def describe(pids):
    """Each process: its command line, state and what it waits in."""
    text = ""
    for pid in pids:
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as fh:
                cmd = fh.read().replace(b"\0", b" ").decode(errors="replace")
            with open(f"/proc/{pid}/stat") as fh:
                state = fh.read().rsplit(")", 1)[1].split()[0]
            with open(f"/proc/{pid}/wchan") as fh:
                wchan = fh.read()
        except OSError:
            continue
        text += f"  {pid} {state} {wchan}: {cmd}\n"
    return text


def empty(directory):
    """Clears what a failed round left, so the next round starts clean."""
    for name in os.listdir(directory):
        path = os.path.join(directory, name)
        if os.path.isdir(path):
            shutil.rmtree(path, ignore_errors=True)
        else:
            os.unlink(path)


class Build:
    def __init__(self, make, root, progs, tmpdir):
        self.make, self.root, self.tmpdir = make, root, tmpdir
        self.marker = "VORN_SOAK_MARK=" + uuid.uuid4().hex
        self.env = soaklib.build_env(make, progs, tmpdir)
        name, value = self.marker.split("=")
        self.env[name] = value

    def start(self, from_stdin):
        args = [self.make, "-j8", "-O"] + (["-f", "-"] if from_stdin else [])
        proc = subprocess.Popen(args, cwd=self.root, env=self.env,
                                stdin=subprocess.PIPE if from_stdin else subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                start_new_session=True)
        if from_stdin:
            with open(os.path.join(self.root, "Makefile"), "rb") as fh:
                proc.stdin.write(fh.read())
            proc.stdin.close()
            proc.stdin = None
        return proc

    def finish(self, proc):
        try:
            out, err = proc.communicate(timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            hung = describe(marked_processes(self.marker))
            os.killpg(proc.pid, signal.SIGKILL)
            for pid in marked_processes(self.marker):
                os.kill(pid, signal.SIGKILL)
            _, err = proc.communicate()
            raise Failure(f"the build did not end within {RUN_TIMEOUT} s; still there:\n{hung}"
                          f"stderr:\n{err.decode(errors='replace')[-2000:]}")
        return proc.returncode, out, err

    def run(self):
        status, out, err = self.finish(self.start(False))
        if status != 0:
            raise Failure(f"an uninterrupted build failed with {status}:\n{err.decode()}")


def check_round(build, status, err, sig, finished_first, reference):
    problems = []
    if finished_first:
        if status != 0:
            problems.append(f"finished before the signal, but with status {status}")
    elif sig == signal.SIGINT and status not in (130, -signal.SIGINT, 0):
        problems.append(f"status {status} after SIGINT, expected 130")
    elif sig == signal.SIGTERM and status not in (-signal.SIGTERM, 0):
        problems.append(f"status {status} after SIGTERM, expected death by SIGTERM")
    if status == 0 and outputs(build.root) != reference:
        problems.append("status 0 but the outputs are not complete")
    left = marked_processes(build.marker)
    if left:
        problems.append(f"processes still running: {left}")
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
    leftovers = os.listdir(build.tmpdir)
    if leftovers:
        problems.append(f"left in the temporary directory: {leftovers}")
    for name, text in outputs(build.root).items():
        if text != reference.get(name) and not half_made_precious(name, text):
            problems.append(f"{name} is neither complete nor deleted: {text!r}")
    if b"INTERNAL" in err or b"Sanitizer" in err or b"runtime error" in err:
        problems.append("report on stderr:\n" + err.decode(errors="replace")[-2000:])
    return problems


def soak(make, progs, rounds, seed, deadline):
    rng = random.Random(seed)
    work = tempfile.mkdtemp(prefix="vorn-soak-")
    try:
        root = os.path.join(work, "tree")
        os.makedirs(root)
        write_tree(root)
        tmpdir = os.path.join(work, "tmp")
        os.makedirs(tmpdir)
        build = Build(make, root, progs, tmpdir)

        # The reference: what a build that nothing interrupts leaves, and how
        # long it takes here, to spread the signals over.
        start = time.monotonic()
        build.run()
        length = time.monotonic() - start
        reference = outputs(root)

        failures = 0
        done = 0
        for i in range(rounds):
            if time.monotonic() > deadline:
                break
            for s in SUBDIRS:
                shutil.rmtree(os.path.join(root, s, "out"), ignore_errors=True)
            sig, group = rng.choice([(signal.SIGINT, True), (signal.SIGTERM, False),
                                     (signal.SIGTERM, True)])
            delay = rng.uniform(0, length * 1.1)
            from_stdin = rng.random() < 0.3
            proc = build.start(from_stdin)
            time.sleep(delay)
            finished_first = proc.poll() is not None
            if not finished_first:
                if group:
                    os.killpg(proc.pid, sig)
                else:
                    proc.send_signal(sig)
            what = (f"round {i}: {signal.Signals(sig).name} to the "
                    f"{'group' if group else 'top make'} after {delay:.2f} s"
                    f"{' (makefile on stdin)' if from_stdin else ''}")
            try:
                status, _, err = build.finish(proc)
            except Failure as e:
                failures += 1
                print(f"FAIL {what}:\n  {e}", flush=True)
                empty(tmpdir)
                continue
            problems = check_round(build, status, err, sig, finished_first, reference)
            # The next build must finish the work with the same result; a
            # precious target keeps what it had, by design.
            expected = dict(reference)
            expected.update({name: text for name, text in outputs(root).items()
                             if half_made_precious(name, text)})
            try:
                build.run()
                if outputs(root) != expected:
                    problems.append("the build after it gave different outputs")
            except Failure as e:
                problems.append(str(e))
            if os.listdir(tmpdir):
                problems.append(f"the build after it left {os.listdir(tmpdir)}")
            done += 1
            if problems:
                failures += 1
                print(f"FAIL {what}:\n  " + "\n  ".join(problems), flush=True)
                empty(tmpdir)
        print(f"{done} rounds, {failures} failed (build length {length:.2f} s, seed {seed})")
        return failures == 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = soaklib.parse_args(__doc__, 24, "directory of vtsleep")
    ap.add_argument("--minutes", type=float, default=3, help="stop starting rounds after this")
    opts = ap.parse_args()
    deadline = time.monotonic() + opts.minutes * 60
    ok = soak(os.path.abspath(opts.make), os.path.abspath(opts.progs), opts.rounds, opts.seed,
              deadline)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
