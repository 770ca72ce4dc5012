#!/usr/bin/env python3
# Fuzzes the archive reader with corrupted archives.
#
# Each round writes a damaged archive (truncated headers, sizes past the end
# of the file, bad numbers, long-name references out of the table or into
# the middle of names, #1/N names, missing padding, many or empty members)
# into a scratch directory and runs make on makefiles that ask about its
# members: `lib.a(m)` as goal and prerequisite under -q, $(wildcard
# lib.a(*)), wildcard prerequisites with the `(%): %` rule, -t (which must
# rewrite nothing but the date fields of members it reached) and -p.  Copy
# the binary first (cp build/linux-asan/make /tmp/...) when others rebuild
# the tree meanwhile.  A signal, a sanitizer report, an INTERNAL message, a hang, a run that
# needs too much memory, a touch that writes outside a header date, or a
# wildcard listing that disagrees with the reference reader below is a
# finding; its archive, makefile and output are kept under the findings
# directory.
#
# Run (never from CTest or CI):
#   tests/fuzz/archives.py [--make build/linux-asan/make] [--jobs 3]
#                          [--minutes 20] [--work /tmp/vorn-fuzz-ar]
# Recipes are only `@:`; every file the runs touch lives in the scratch
# directory.
import os
import random
import re
import shutil
import sys
import time

import fuzzpool

MAGIC = b"!<arch>\n"
SAN_ENV = {
    "ASAN_OPTIONS": "detect_leaks=1:exitcode=86",
    "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1:exitcode=87",
}
BAD_OUTPUT = re.compile(rb"AddressSanitizer|LeakSanitizer|runtime error:|INTERNAL|Bad return code")
MEMORY_LIMIT_KB = 400 * 1024  # an archive of a few bytes needs no more


def field(value, width):
    b = value if isinstance(value, bytes) else str(value).encode()
    return b[:width].ljust(width)


def header(name, date=1700000000, uid=0, gid=0, mode=b"644", size=0, end=b"`\n"):
    return (field(name, 16) + field(date, 12) + field(uid, 6) + field(gid, 6) + field(mode, 8) +
            field(size, 10) + end[:2].ljust(2))


def member(name, data, **kw):
    kw.setdefault("size", len(data))
    m = header(name, **kw) + data
    return m + (b"\n" if len(m) & 1 else b"")


NAME_CHARS = b"abcxyz._-0123456789"


ODD_CHARS = bytes(range(1, 256)).replace(b"/", b"").replace(b"\n", b"")


def rname(r, lo=1, hi=20):
    chars = NAME_CHARS if r.random() < 0.8 else ODD_CHARS
    return bytes(r.choice(chars) for _ in range(r.randint(lo, hi)))


def garbage_number(r):
    return r.choice([b"-1", b"-999999999", b"abc", b"", b" 12", b"9" * 10, b"2147483647",
                     b"2147483600", b"4294967296", b"0x10", b"1e9", b"+5", b"\xff\xfe",
                     b"12abc", str(r.randint(0, 1 << 31)).encode(), b"0000000000"])


def gen_archive(r):
    """Returns (bytes, list of member names worth asking about)."""
    parts = [MAGIC if r.random() > 0.03 else r.choice([b"!<arch>", b"!<arch>\r", b"!<ARCH>\n", b""])]
    names = []
    longnames = [rname(r, 16, 40) for _ in range(r.randint(0, 4))]
    table = b""
    offsets = []
    for n in longnames:
        offsets.append(len(table))
        table += n + r.choice([b"/\n", b"\n", b"/", b"", b"\0"])
    if r.random() < 0.3:
        table = table.replace(b"\n", b"")  # no terminators
    if r.random() < 0.2:
        parts.append(member(b"/", bytes(r.randint(0, 255) for _ in range(r.randint(0, 40)))))
    if longnames or r.random() < 0.2:
        nm = r.choice([b"//", b"//", b"ARFILENAMES/"])
        size = len(table)
        if r.random() < 0.2:
            size = r.choice([size + 1000, 2000000000, 0, size - 1 if size else 0])
        parts.append(member(nm, table, size=size))
    for _ in range(r.randint(0, 12) if r.random() > 0.05 else r.randint(100, 600)):
        kind = r.random()
        data = bytes(r.choice(b"abc\n\0") for _ in range(r.randint(0, 30)))
        kw = {}
        if kind < 0.3 and longnames:
            i = r.randrange(len(longnames))
            off = offsets[i]
            if r.random() < 0.2:
                off = r.choice([off + 3, len(table), len(table) + 1, 10 ** 12, -1])
            name = r.choice([b"/", b" "]) + str(off).encode()
            names.append(longnames[i].decode("latin-1"))
        elif kind < 0.45:
            ln = rname(r, 1, 40)
            n = len(ln)
            if r.random() < 0.25:
                n = r.choice([0, 10 ** 12, 2147483000, len(ln) + len(data) + 5, -3])
            name = b"#1/" + str(n).encode()
            data = ln + data
            names.append(ln.decode("latin-1"))
        elif kind < 0.5:
            name = r.choice([b"", b" " * 16, b"/", b"//", b"/ ", b"#1/", b"#1/x", b"\0" * 16,
                             b"a" * 16, b"a" * 15 + b"/", b"ARFILENAMES/"])
        else:
            n = rname(r, 1, 18)
            name = n + (b"/" if r.random() < 0.6 else b"")
            names.append(n.decode("latin-1"))
        if r.random() < 0.15:
            kw["size"] = garbage_number(r)
        if r.random() < 0.1:
            kw["date"] = garbage_number(r)
        if r.random() < 0.05:
            kw["mode"] = garbage_number(r)
        m = member(name, data, **kw)
        if r.random() < 0.08 and len(m) & 1 == 0 and len(data) & 1:
            m = m[:-1]  # the padding byte missing
        parts.append(m)
    blob = b"".join(parts)
    cut = r.random()
    if cut < 0.15 and len(blob) > 8:
        blob = blob[:r.randint(8, len(blob))]
    elif cut < 0.25 and blob:
        b = bytearray(blob)
        for _ in range(r.randint(1, 6)):
            b[r.randrange(len(b))] = r.randrange(256)
        blob = bytes(b)
    return blob, names


# -- A reference reader, to check the wildcard listing and the touch.

def digits(b, base=10):
    v = 0
    for c in b:
        d = c - 48
        if d < 0 or d >= base:
            break
        v = v * base + d
    return v


def ref_scan(blob):
    """([(name, truncated, hdrpos)] of the members reached, whether all was valid)."""
    if blob[:8] != MAGIC:
        return [], False
    out, table, pos = [], None, 8
    while True:
        if pos >= len(blob):
            return out, True
        hdr = blob[pos:pos + 60]
        if len(hdr) < 60:
            return out, False
        name = hdr[:16].rstrip(b" ")
        is_table = name in (b"//", b"ARFILENAMES/")
        if name.endswith(b"/"):
            name = name[:-1]
        size = digits(hdr[48:58])
        data = pos + 60
        if data + size > 0x7fffffff:
            return out, False
        truncated = 1
        if not is_table and table is not None and name[:1] in (b"/", b" "):
            off = digits(name[1:])
            if off >= len(table):
                return out, False
            name = table[off:].split(b"\0")[0]
            truncated = 0
        elif name.startswith(b"#1/"):
            n = digits(name[3:])
            if n > size or data + n > len(blob):
                return out, False
            name = blob[data:data + n]
            truncated = 0
        out.append((name.split(b"\0")[0], truncated, pos))
        if is_table:
            t = blob[data:data + size]
            if len(t) < size:
                return out, False
            t = bytearray(t + b"\0")
            for i in range(size):
                if t[i] == 10:
                    t[i] = 0
                    if i > 0 and t[i - 1] == 47:
                        t[i - 1] = 0
            table = bytes(t)
        nxt = data + size
        pos = nxt + (nxt & 1)


def simple(name):
    return re.fullmatch(rb"[A-Za-z0-9_][A-Za-z0-9_.-]*", name) is not None


def run(make, args, cwd, timeout=10):
    env = {"PATH": "/usr/bin:/bin", "HOME": cwd, "TMPDIR": os.path.join(cwd, "tmp"),
           "LC_ALL": "C", **SAN_ENV}
    # The child is reaped here; its peak memory is in the children's usage,
    # read as a difference by the caller.
    return fuzzpool.run_group([make] + args, cwd, env, timeout)


def one_round(make, work, r, findings, counter):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "tmp"))
    blob, names = gen_archive(r)
    with open(os.path.join(work, "lib.a"), "wb") as f:
        f.write(blob)
    asked = [n for n in names if n and "\0" not in n][:6]
    asked += [r.choice(["absent.o", "x", "a" * 15 + "bcd", "*", "/", "a/b"])]
    safe = [n for n in asked if re.fullmatch(r"[A-Za-z0-9_.\-]+", n)]
    if not safe:
        safe = ["absent.o"]
    refs = " ".join("lib.a(%s)" % n for n in safe)
    makefiles = {
        "q.mk": "all: %s\n\t@:\n%s: ; @:\n" % (refs, refs),
        "w.mk": "$(info [$(wildcard lib.a(*))])\n$(info [$(wildcard lib.a(*.o) lib.a(?))])\nall: ; @:\n",
        "t.mk": "all: %s\n%s: ; @:\n" % (refs, refs),
        # Members found by a wildcard prerequisite, and the built-in way of
        # putting a file into an archive as a pattern rule.
        "g.mk": "all: lib.a(*) lib.a(*.o) lib.a([a-c]*)\n(%%): %% ; @:\n%%:: ; @:\n",
    }
    for n, text in makefiles.items():
        with open(os.path.join(work, n), "w") as f:
            f.write(text)
    target = "lib.a(%s)" % r.choice(safe)
    runs = [
        ["-r", "-q", "-f", "q.mk"],
        ["-r", "-q", "-f", "q.mk", target],
        ["-r", "-f", "w.mk"],
        ["-r", "-p", "-q", "-f", "q.mk"],
        ["-r", "-t", "-f", "t.mk"],
        ["-r", "-t", "-f", "t.mk", target],
        ["-r", "-q", "-f", "g.mk"],
        ["-r", "-t", "-f", "g.mk"],
        ["-r", "-f", "g.mk", "-p"],
    ]
    problems = []
    for args in runs:
        before = open(os.path.join(work, "lib.a"), "rb").read()
        ru0 = os.times()
        rc, out, err, hung = run(make, args, work)
        counter.value += 1
        bad = fuzzpool.verdict(rc, out, err, hung, BAD_OUTPUT)
        after = open(os.path.join(work, "lib.a"), "rb").read()
        if bad is None and "-t" in args:
            bad = check_touch(before, after)
        if bad is None and args[2:3] == ["w.mk"]:
            bad = check_wildcard(before, out)
        if bad:
            problems.append((bad, args, rc, out, err))
    # Peak memory of the largest child so far in this worker.
    import resource
    rss = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    if rss > MEMORY_LIMIT_KB and not getattr(one_round, "reported_rss", False):
        one_round.reported_rss = True
        problems.append(("memory %d KB" % rss, [], 0, b"", b""))
    if problems:
        keep = os.path.join(findings, "ar-%d-%d" % (os.getpid(), int(time.time() * 1000)))
        os.makedirs(keep)
        with open(os.path.join(keep, "lib.a"), "wb") as f:
            f.write(blob)
        for n, text in makefiles.items():
            with open(os.path.join(keep, n), "w") as f:
                f.write(text)
        with open(os.path.join(keep, "report.txt"), "wb") as f:
            for bad, args, rc, out, err in problems:
                f.write(("== %s: make %s (rc %s)\n" % (bad, " ".join(args), rc)).encode())
                f.write(b"-- stdout\n" + out[-4000:] + b"\n-- stderr\n" + err[-8000:] + b"\n")
        return True
    return False


def check_touch(before, after):
    if len(before) != len(after):
        return "touch changed the archive's length"
    diff = [i for i in range(len(before)) if before[i] != after[i]]
    if not diff:
        return None
    # A scan stops at the member it looks for, so damage further on does not
    # keep a member before it from being touched.
    scanned, _ = ref_scan(before)
    dates = set()
    for _, _, hdrpos in scanned:
        dates.update(range(hdrpos + 16, hdrpos + 28))
    outside = [i for i in diff if i not in dates]
    if outside:
        return "touch wrote outside the members' date fields: bytes %s" % outside[:8]
    return None


def check_wildcard(blob, out):
    scanned, valid = ref_scan(blob)
    if not valid:
        # A scan stops at the damage; the members before it may be listed.
        return None
    names = [n for n, _, _ in scanned]
    if not all(simple(n) for n in names):
        return None
    # Duplicate members may be listed once or more.
    want = sorted(set("lib.a(%s)" % n.decode() for n in names if not n.startswith(b".")))
    first = out.split(b"\n")[0].decode("latin-1")
    got = sorted(set(first[1:-1].split()))
    # No match leaves the pattern as written.
    if got != want and not (not want and got == ["lib.a(*)"]):
        return "wildcard listed %s, the reference reader %s" % (got[:6], want[:6])
    return None


def worker(idx, make, work_root, findings, deadline, seed, counter, found):
    r = random.Random(seed + idx * 7919)
    work = os.path.join(work_root, "w%d" % idx)
    while time.time() < deadline:
        if one_round(make, work, r, findings, counter):
            found.value += 1
    shutil.rmtree(work, ignore_errors=True)


def main():
    a = fuzzpool.parse_args("/tmp/vorn-fuzz-ar")
    fuzzpool.run_pool(a, worker, a.make)


if __name__ == "__main__":
    main()
