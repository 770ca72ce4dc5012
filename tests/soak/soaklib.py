"""What the soaks share: their command line and the environment of a build."""
import argparse
import os


def parse_args(doc, rounds, progs_help):
    """--make, --progs, --rounds and --seed; the parser, for more options."""
    ap = argparse.ArgumentParser(description=doc.split("\n")[0])
    ap.add_argument("--make", required=True)
    ap.add_argument("--progs", required=True, help=progs_help)
    ap.add_argument("--rounds", type=int, default=rounds)
    ap.add_argument("--seed", type=int, default=14)
    return ap


def build_env(make, progs, tmpdir):
    """The caller's environment with TMPDIR private to the build, the test
    programs and make first on PATH, and nothing a make would inherit from an
    outer one."""
    env = dict(os.environ, TMPDIR=tmpdir, LC_ALL="C",
               PATH=os.pathsep.join([progs, os.path.dirname(make),
                                     os.environ.get("PATH", "/usr/bin:/bin")]))
    for name in ("MAKEFLAGS", "MAKELEVEL", "MFLAGS"):
        env.pop(name, None)
    return env
