#!/usr/bin/env python3
"""The man page against the program: groff finds nothing to warn about, and
the options its OPTIONS section names are exactly those `make --help` lists.

Usage: check_manpage.py --make PATH --page docs/make.1
"""

import argparse
import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][A-Za-z-]*)")


def options(text):
    return set(OPTION.findall(text))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--make", required=True)
    ap.add_argument("--page", required=True)
    args = ap.parse_args()

    lint = subprocess.run(["groff", "-man", "-ww", "-z", args.page], capture_output=True, text=True)
    if lint.returncode != 0 or lint.stderr:
        sys.exit(f"FAILED: groff reports on {args.page}:\n{lint.stderr}")

    rendered = subprocess.run(["groff", "-man", "-Tutf8", "-P-cbou", args.page],
                              capture_output=True, text=True, check=True).stdout
    # groff sets a hyphen as U+2010 in some fonts; an option is plain ASCII.
    rendered = rendered.replace("\u2010", "-").replace("\u2212", "-")
    section = re.search(r"^OPTIONS\n(.*?)^\S", rendered, re.S | re.M)
    if section is None:
        sys.exit("FAILED: no OPTIONS section")
    in_page = options(section.group(1))

    usage = subprocess.run([args.make, "--help"], capture_output=True, text=True).stdout
    in_help = options(usage)

    missing, extra = sorted(in_help - in_page), sorted(in_page - in_help)
    if missing or extra:
        sys.exit(f"FAILED: options of --help not in the man page: {missing}; "
                 f"in the man page but not in --help: {extra}")
    print(f"manpage: {len(in_help)} options agree")


if __name__ == "__main__":
    main()
