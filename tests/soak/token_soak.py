#!/usr/bin/env python3
"""Job tokens survive recipes that fail or are killed, at every level of a
recursive build under -k and -j.

    tests/soak/token_soak.py --make build/linux/make --progs DIR [--rounds N] [--seed S]

Each round draws a recursive build: the top make (-j4) runs, with errors
ignored, a sub-make (-k) whose targets succeed, fail, are killed by SIGTERM,
SIGKILL or SIGSEGV, or run a nested make (-k) that does the same, or that is
itself ended by SIGTERM from one of its own jobs. Then the top runs a last
sub-make whose four jobs wait for one another: they can only all finish if
every token came back. Each round checks that no more than four jobs ran at
once (vtlog), that the last four met, that the status is right and that no
make reported a job-server inconsistency. The check holds whatever the job
server is (pipe or FIFO): it counts jobs, not the server's files, and the
temporary directory of the round must be empty at the end.
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile

import soaklib

JOBS = 4
RUN_TIMEOUT = 120
WAIT_ROUNDS = 600  # the meeting of the last jobs gives up after 60 s

TOP = """\
all:
\t-$(MAKE) --no-print-directory -k -f phase1.mk
\t$(MAKE) --no-print-directory -f last.mk
"""

# Four jobs that each wait until all four have started.
LAST = """\
all: l1 l2 l3 l4
l1 l2 l3 l4:
\t@touch met.$@; i=0; while [ $$(ls met.* | wc -l) -lt {jobs} ] && [ $$i -lt {rounds} ]; \\
\t  do vtsleep 100ms; i=$$((i+1)); done; [ $$(ls met.* | wc -l) -ge {jobs} ]
"""

KINDS = ["ok", "ok", "fail", "term", "kill", "segv", "nested", "nested-term"]


def recipe(kind, name, rng, files):
    # Lines without shell syntax run without a shell: a job that a make ends
    # by a signal is then the program itself, and leaves no grandchild that
    # logs on.
    log = f"\t@vtlog jobs.log {name} {rng.choice([10, 30, 60])}ms"
    if kind == "ok":
        return [log]
    if kind == "fail":
        return [log, "\t@vtexit 3"]
    if kind in ("term", "kill", "segv"):
        return [log + f"; kill -{kind.upper()} $$$$"]
    # A nested make with its own mix; nested-term is ended by SIGTERM sent
    # from its own job to it alone, so it takes the orderly path.
    sub = f"{name}.mk"
    lines = [f"all: {' '.join(f'{name}.{i}' for i in range(4))}"]
    for i in range(4):
        k = rng.choice(["ok", "fail"] if kind == "nested-term" else ["ok", "fail", "term", "kill"])
        lines.append(f"{name}.{i}:")
        lines += recipe(k, f"{name}.{i}", rng, files)
    if kind == "nested-term":
        lines[0] += f" {name}.stop"
        lines.append(f"{name}.stop:\n\t@vtlog jobs.log {name}.stop 20ms; kill -TERM $$PPID")
    files[sub] = "\n".join(lines) + "\n"
    return [f"\t+$(MAKE) --no-print-directory -k -f {sub}"]


def draw_build(rng):
    files = {"Makefile": TOP, "last.mk": LAST.format(jobs=JOBS, rounds=WAIT_ROUNDS)}
    names = [f"t{i}" for i in range(rng.randint(6, 14))]
    lines = ["all: " + " ".join(names)]
    for n in names:
        lines.append(f"{n}:")
        lines += recipe(rng.choice(KINDS), n, rng, files)
    files["phase1.mk"] = "\n".join(lines) + "\n"
    return files


def peak_jobs(log):
    """The most jobs that ran at once; a job killed before its end line
    counts as not run."""
    with open(log) as fh:
        events = [line.split()[:2] for line in fh if line.strip()]
    ended = {name for kind, name in events if kind == "end"}
    running = peak = 0
    for kind, name in events:
        if name in ended:
            running += 1 if kind == "start" else -1
            peak = max(peak, running)
    return peak


def one_round(make, progs, work, rng):
    shutil.rmtree(work, ignore_errors=True)
    tmpdir = os.path.join(work, "tmp")
    os.makedirs(tmpdir)
    files = draw_build(rng)
    for name, text in files.items():
        with open(os.path.join(work, name), "w") as fh:
            fh.write(text)
    env = soaklib.build_env(make, progs, tmpdir)
    proc = subprocess.run([make, f"-j{JOBS}", "--no-print-directory"], cwd=work, env=env,
                          stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=RUN_TIMEOUT, start_new_session=True)
    err = proc.stderr.decode(errors="replace")
    problems = []
    if proc.returncode != 0:
        problems.append(f"status {proc.returncode}")
    if "INTERNAL" in err or "jobserver" in err.lower() or "Sanitizer" in err:
        problems.append("job-server report")
    met = sorted(n for n in os.listdir(work) if n.startswith("met."))
    if len(met) != JOBS:
        problems.append(f"only {len(met)} of the last {JOBS} jobs met: tokens were lost")
    log = os.path.join(work, "jobs.log")
    if os.path.exists(log) and peak_jobs(log) > JOBS:
        problems.append(f"{peak_jobs(log)} jobs ran at once under -j{JOBS}")
    if os.listdir(tmpdir):
        problems.append(f"left in the temporary directory: {os.listdir(tmpdir)}")
    if problems:
        problems.append("stderr:\n" + err[-3000:])
        problems.append("phase1.mk:\n" + files["phase1.mk"])
    return problems


def main():
    opts = soaklib.parse_args(__doc__, 10, "directory of vtlog and vtsleep").parse_args()
    make, progs = os.path.abspath(opts.make), os.path.abspath(opts.progs)
    rng = random.Random(opts.seed)
    root = tempfile.mkdtemp(prefix="vorn-tokens-")
    failures = 0
    try:
        for i in range(opts.rounds):
            problems = one_round(make, progs, os.path.join(root, "r"), rng)
            if problems:
                failures += 1
                print(f"FAIL round {i} (seed {opts.seed}):\n  " + "\n  ".join(problems),
                      flush=True)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print(f"{opts.rounds} rounds, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
