#!/usr/bin/env python3
"""Hostile and huge makefiles: each run ends in success or in a message with
status 2, never in a signal or a sanitizer report, and within a memory bound.

    tests/soak/bad_input.py --make build/linux/make [--report]

Every case runs make in a scratch directory of its own; the peak resident
size of each run is measured (wait4) and printed with --report. The bounds
are generous multiples of what the input itself needs, so they catch memory
that grows without limit, not small regressions.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

MB = 1 << 20
SAN = (b"AddressSanitizer", b"LeakSanitizer", b"runtime error:", b"INTERNAL")


class Failure(Exception):
    pass


def run(make, cwd, args, limit_mb, want_status=None, want_err=None, want_out=None):
    """Runs make; returns (status, stdout, stderr, peak MB) after the checks."""
    out_path, err_path = os.path.join(cwd, ".out"), os.path.join(cwd, ".err")
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        proc = subprocess.Popen([make] + args, cwd=cwd, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err, env=dict(os.environ, LC_ALL="C"))
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = 0  # reaped here; keep Popen from waiting again
    with open(out_path, "rb") as fh:
        stdout = fh.read()
    with open(err_path, "rb") as fh:
        stderr = fh.read()
    peak = usage.ru_maxrss / 1024
    what = " ".join(args)[:60]
    if os.WIFSIGNALED(status):
        raise Failure(f"{what}: killed by signal {os.WTERMSIG(status)}\n{stderr[-3000:]!r}")
    code = os.WEXITSTATUS(status)
    if any(s in stderr for s in SAN):
        raise Failure(f"{what}: sanitizer or internal report\n{stderr[-3000:].decode(errors='replace')}")
    if code not in (0, 2) or (code == 2 and not stderr.strip()):
        raise Failure(f"{what}: status {code} with stderr {stderr[-500:]!r}")
    if want_status is not None and code != want_status:
        raise Failure(f"{what}: status {code}, expected {want_status}; stderr {stderr[-500:]!r}")
    if want_err is not None and want_err not in stderr:
        raise Failure(f"{what}: stderr lacks {want_err!r}: {stderr[-500:]!r}")
    if want_out is not None and stdout != want_out:
        raise Failure(f"{what}: stdout {stdout[-300:]!r}, expected {want_out!r}")
    if peak > limit_mb:
        raise Failure(f"{what}: peak memory {peak:.0f} MB over the bound of {limit_mb} MB")
    return code, stdout, stderr, peak


def write(path, data):
    with open(path, "wb") as fh:
        fh.write(data)


# Each case: (name, function(make, dir) -> peak MB). The text cases check
# what make does with the odd bytes, the large ones that it copes at all.

def case_binary_junk(make, d):
    rng = random.Random(14)
    peak = 0
    for i in range(8):
        blob = bytes(rng.randrange(256) for _ in range(rng.choice([16, 300, 4096, 65536])))
        write(os.path.join(d, "Makefile"), blob)
        peak = max(peak, run(make, d, ["-q", "SHELL=/bin/false"], 200)[3])
    return peak


def case_nul_bytes(make, d):
    # A NUL ends the text of its line, never the line: the next one is read
    # on its own.
    write(os.path.join(d, "Makefile"),
          b"a = one\0two\nall: ; @echo [$(a)] $(b)\nb = \0\0\nb += after\n\0\0\n")
    return run(make, d, [], 100, want_status=0, want_out=b"[one] after\n",
               want_err=b"Makefile:1: warning: NUL character seen; rest of line ignored")[3]


def case_crlf(make, d):
    write(os.path.join(d, "Makefile"),
          b"v = value\r\nall: x\r\n\t@echo all $(v)\r\nx:\r\n\t@echo x\r\n")
    return run(make, d, [], 100, want_status=0, want_out=b"x\nall value\n")[3]


def case_invalid_utf8(make, d):
    write(os.path.join(d, "Makefile"),
          b"\xff\xfe = \xc3\x41\nt\xe2\x82 = $(\xff\xfe)\nall: ; @echo $(t\xe2\x82)\xed\xa0\x80\n")
    return run(make, d, [], 100, want_status=0, want_out=b"\xc3\x41\xed\xa0\x80\n")[3]


def case_makefile_is_directory(make, d):
    os.mkdir(os.path.join(d, "adir"))
    return run(make, d, ["-f", "adir"], 100, want_status=2, want_err=b"adir: Is a directory")[3]


def case_makefile_unreadable(make, d):
    # Reading /proc/self/mem at offset 0 fails with EIO, for root as well.
    peak = run(make, d, ["-f", "/proc/self/mem"], 100, want_status=2,
               want_err=b"Input/output error")[3]
    if os.geteuid() != 0:
        write(os.path.join(d, "locked.mk"), b"all: ; @:\n")
        os.chmod(os.path.join(d, "locked.mk"), 0)
        peak = max(peak, run(make, d, ["-f", "locked.mk"], 100, want_status=2,
                             want_err=b"Permission denied")[3])
    return peak


def case_million_lines(make, d):
    with open(os.path.join(d, "Makefile"), "w") as fh:
        for i in range(1000000):
            fh.write(f"v{i} = value {i}\n" if i % 2 else f"# comment {i}\n")
        fh.write("all: ; @echo $(v999999)\n")
    return run(make, d, [], 1500, want_status=0, want_out=b"value 999999\n")[3]


def case_hundred_thousand_targets(make, d):
    n = 100000
    with open(os.path.join(d, "Makefile"), "w") as fh:
        # A wide graph (every target needs two later ones) and a chain as
        # deep as the graph is large.
        fh.write("all: t0 c0\n")
        for i in range(n):
            fh.write(f"t{i}: t{2 * i + 1} t{2 * i + 2}\n" if 2 * i + 2 < n else f"t{i}:\n")
            fh.write(f"c{i}: c{i + 1}\n" if i + 1 < n else f"c{i}:\n")
    # Without -r every missing target would try each built-in rule: that is
    # a matter of speed, not of coping.
    return run(make, d, ["-s", "-r"], 1500)[3]


def case_fifty_megabyte_value(make, d):
    # 2**23 words of six bytes each: 50 MB, built by doubling.
    write(os.path.join(d, "Makefile"),
          b"x := wordy\n" + b"x := $(x) $(x)\n" * 23 +
          b"y := $(subst wordy,w,$(x))\n"
          b"$(info $(words $(x)) $(words $(y)) $(words $(sort $(y))))\nall: ; @:\n")
    return run(make, d, [], 2000, want_status=0, want_out=b"8388608 8388608 1\n")[3]


def case_nested_includes(make, d):
    n = 10000
    for i in range(n):
        write(os.path.join(d, f"i{i}.mk"),
              (f"include i{i + 1}.mk\n" if i + 1 < n else "deepest = yes\n").encode())
    write(os.path.join(d, "Makefile"), b"include i0.mk\nall: ; @echo $(deepest)\n")
    return run(make, d, [], 1000)[3]


def case_nested_calls(make, d):
    n = 10000
    with open(os.path.join(d, "Makefile"), "w") as fh:
        for i in range(n):
            fh.write(f"f{i} = $(call f{i + 1},$1)\n" if i + 1 < n else f"f{i} = end-$1\n")
        fh.write("$(info $(call f0,x))\n")
        fh.write("$(info $(" * n + "x" + ")" * n + ")\n")
        fh.write("all: ; @:\n")
    return run(make, d, [], 1000)[3]


CASES = [(name[5:], fn) for name, fn in sorted(globals().items()) if name.startswith("case_")]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--make", required=True)
    ap.add_argument("--report", action="store_true", help="print the peak memory of each case")
    ap.add_argument("only", nargs="*", help="run only these cases")
    opts = ap.parse_args()
    make = os.path.abspath(opts.make)
    failures = 0
    root = tempfile.mkdtemp(prefix="vorn-bad-input-")
    try:
        for name, fn in CASES:
            if opts.only and name not in opts.only:
                continue
            d = os.path.join(root, name)
            os.makedirs(d)
            try:
                peak = fn(make, d)
                if opts.report:
                    print(f"{name:28} peak {peak:7.1f} MB")
            except Failure as e:
                failures += 1
                print(f"FAIL {name}: {e}")
            shutil.rmtree(d, ignore_errors=True)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
