#!/usr/bin/env python3
"""The release package of a build: made by CPack, laid out as an
installation (program, extension header, import library on Windows, manual,
man page, licence), and its program builds a small example (under Wine for
the Windows ZIP) and finds it up to date the second time.

Usage: check_package.py --cpack CPACK --build BUILD_DIR [--wine WINE]
"""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
COMMON = ["include/vornmake.h", "share/man/man1/make.1", "share/doc/vornmake/manual.md",
          "share/doc/vornmake/LICENSE", "share/doc/vornmake/images/timeline.svg"]


def fail(why):
    print(f"FAILED: {why}")
    sys.exit(1)


def unpack(archive, into):
    if archive.endswith(".zip"):
        with zipfile.ZipFile(archive) as z:
            z.extractall(into)
    else:
        with tarfile.open(archive) as t:
            t.extractall(into)
    tops = os.listdir(into)
    if len(tops) != 1:
        fail(f"the package holds {tops}, not one top directory")
    return os.path.join(into, tops[0])


def run(cmd, cwd, env):
    r = subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       stdin=subprocess.DEVNULL, timeout=300)
    return r.returncode, r.stdout.decode("utf-8", "replace").replace("\r\n", "\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cpack", required=True)
    ap.add_argument("--build", required=True)
    ap.add_argument("--wine")
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)

    with tempfile.TemporaryDirectory() as root:
        out = os.path.join(root, "out")
        status, log = run([args.cpack, "--config", os.path.join(args.build, "CPackConfig.cmake"),
                           "-B", out], args.build, dict(os.environ))
        if status != 0:
            fail(f"cpack: {log}")
        archives = glob.glob(os.path.join(out, "vornmake-*.zip" if args.wine else "vornmake-*.tar.gz"))
        if len(archives) != 1:
            fail(f"expected one package, found {os.listdir(out)}")
        top = unpack(archives[0], os.path.join(root, "unpacked"))

        program = "bin/make.exe" if args.wine else "bin/make"
        wanted = COMMON + [program] + (["lib/libvornmake.dll.a"] if args.wine else [])
        missing = [p for p in wanted if not os.path.isfile(os.path.join(top, p))]
        if missing:
            fail(f"missing from the package: {missing}")

        work = os.path.join(root, "example")
        shutil.copytree(os.path.join(HERE, "example"), work)
        env = {k: v for k, v in os.environ.items() if not k.startswith("MAKE") and k != "MFLAGS"}
        make = os.path.join(top, program)
        cmd = [args.wine, make] if args.wine else [make]
        status, log = run(cmd, work, env)
        if status != 0 or "building report.txt from parts.txt" not in log:
            fail(f"first build, status {status}:\n{log}")
        with open(os.path.join(work, "report.txt"), encoding="utf-8") as f:
            if f.read().strip() != "report of two parts":
                fail("report.txt is not as made")
        status, log = run(cmd, work, env)
        if status != 0 or "Nothing to be done for 'all'" not in log:
            fail(f"second build, status {status}:\n{log}")
    print(f"package: {os.path.basename(archives[0])} builds the example")


if __name__ == "__main__":
    main()
