"""What the archive and switch fuzzers share: their options, and a pool of
workers that run until a deadline while the count of runs and findings is
printed now and then."""

import argparse
import multiprocessing
import os
import signal
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def parse_args(work):
    ap = argparse.ArgumentParser()
    ap.add_argument("--make", default=os.path.join(HERE, "..", "..", "build", "linux-asan", "make"))
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--minutes", type=float, default=20)
    ap.add_argument("--work", default=work)
    ap.add_argument("--seed", type=int, default=int(time.time()))
    a = ap.parse_args()
    a.make = os.path.abspath(a.make)
    a.findings = os.path.join(a.work, "findings")
    os.makedirs(a.findings, exist_ok=True)
    return a


def run_pool(a, worker, *args):
    """Runs worker(idx, *args, work_root, findings, deadline, seed, counter,
    found) in at most six processes; COUNTER and FOUND are shared counts."""
    deadline = time.time() + a.minutes * 60
    counter = multiprocessing.Value("l", 0)
    found = multiprocessing.Value("l", 0)
    procs = [multiprocessing.Process(target=worker, args=(i, *args, a.work, a.findings, deadline,
                                                          a.seed, counter, found))
             for i in range(min(a.jobs, 6))]
    for p in procs:
        p.start()
    # Progress now and then, so that a run cut short still tells its count.
    while any(p.is_alive() for p in procs):
        for p in procs:
            p.join(timeout=60 / len(procs))
        print("%s: %d runs, %d findings" % (time.strftime("%H:%M:%S"), counter.value,
                                             found.value), flush=True)
    print("seed %d: %d runs, %d findings (in %s)" % (a.seed, counter.value, found.value,
                                                     a.findings))


def run_group(argv, cwd, env, timeout):
    """Runs ARGV in a session of its own, killed whole after TIMEOUT seconds;
    returns (status, stdout, stderr, hung)."""
    p = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
    try:
        out, err = p.communicate(timeout=timeout)
        hung = False
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        out, err = p.communicate()
        hung = True
    return p.returncode, out, err, hung


def verdict(rc, out, err, hung, bad_output):
    """What is wrong with a run, or None: a hang, a signal, a status make
    never exits with, or output that matches BAD_OUTPUT."""
    if hung:
        return "hang"
    if rc < 0:
        return "signal %d" % -rc
    if rc not in (0, 1, 2):
        return "exit %d" % rc
    m = bad_output.search(err) or bad_output.search(out)
    if m:
        return "output: " + m.group(0).decode()
    return None
