"""Matches actual text against the expected text of a case.

Expected lines may hold placeholders (#DIR#, #ANY#, ...) that stand for
parts that vary between machines and runs; each expected line is turned into
a regular expression that must match a whole actual line.
"""

import difflib
import re

PLACEHOLDER_RE = re.compile(r"#([A-Z]+)#")

# Wildcards that only make sense in expected text.
WILDCARDS = {
    "ANY": ".*",
    "NUM": "[0-9]+",
    "SP": " ",
    "TAB": "\t",
}


class Pattern:
    def __init__(self, source, regex):
        self.source = source
        self.regex = re.compile(regex)

    def match(self, line):
        return self.regex.fullmatch(line) is not None


def compile_line(text, subs, regex_mode=False):
    """subs maps a placeholder name to the regex it stands for."""
    out = []
    pos = 0
    for m in PLACEHOLDER_RE.finditer(text):
        name = m.group(1)
        rx = WILDCARDS.get(name, subs.get(name))
        if rx is None:
            continue  # not a placeholder: '#' is common in makefile text
        literal = text[pos:m.start()]
        out.append(literal if regex_mode else re.escape(literal))
        out.append("(?:" + rx + ")")
        pos = m.end()
    tail = text[pos:]
    out.append(tail if regex_mode else re.escape(tail))
    try:
        return Pattern(text, "".join(out))
    except re.error as e:
        raise ValueError(f"bad regular expression {text!r}: {e}") from None


def split_lines(text):
    lines = text.split("\n")
    if lines[-1] == "":
        lines.pop()
    return lines


def _show(line):
    """Makes invisible differences visible in a diff line."""
    body = line[1:]
    if body != body.rstrip() or "\t" in body or any(ord(c) < 32 for c in body):
        return f"{line}    <- {body!r}"
    return line


def _align(patterns, actual):
    """Pairs expected patterns with actual lines (longest common subsequence);
    returns the expected side rewritten so that matched lines read as the
    actual ones, which keeps wildcards out of the diff."""
    n, m = len(patterns), len(actual)
    lo = 0
    while lo < n and lo < m and patterns[lo].match(actual[lo]):
        lo += 1
    hi_p, hi_a = n, m
    while hi_p > lo and hi_a > lo and patterns[hi_p - 1].match(actual[hi_a - 1]):
        hi_p -= 1
        hi_a -= 1
    shown = list(actual[:lo])
    mid_p, mid_a = patterns[lo:hi_p], actual[lo:hi_a]
    if len(mid_p) * len(mid_a) > 250000:
        shown += [p.source for p in mid_p]
    else:
        rows, cols = len(mid_p), len(mid_a)
        table = [[0] * (cols + 1) for _ in range(rows + 1)]
        for i in range(rows - 1, -1, -1):
            for j in range(cols - 1, -1, -1):
                if mid_p[i].match(mid_a[j]):
                    table[i][j] = table[i + 1][j + 1] + 1
                else:
                    table[i][j] = max(table[i + 1][j], table[i][j + 1])
        i = j = 0
        while i < rows:
            if j < cols and mid_p[i].match(mid_a[j]) and table[i][j] == table[i + 1][j + 1] + 1:
                shown.append(mid_a[j])
                i += 1
                j += 1
            elif j < cols and table[i][j + 1] >= table[i + 1][j]:
                j += 1
            else:
                shown.append(mid_p[i].source)
                i += 1
    shown += actual[hi_a:]
    return shown


def _diff(expected_lines, actual_lines):
    diff = difflib.unified_diff(expected_lines, actual_lines, "expected", "actual", lineterm="", n=3)
    return "\n".join(_show(l) if l[:1] in "+- " and not l.startswith(("---", "+++")) else l
                     for l in diff)


def check(expected, actual, mode, subs):
    """Returns None when actual satisfies expected, else a readable report."""
    if mode == "any":
        return None
    regex_mode = mode == "regex"
    patterns = [compile_line(l, subs, regex_mode) for l in split_lines(expected)]
    lines = split_lines(actual)

    if mode in ("exact", "regex"):
        if len(patterns) == len(lines) and all(p.match(l) for p, l in zip(patterns, lines)):
            if mode == "exact" and expected.endswith("\n") != actual.endswith("\n") and lines:
                which = "expected" if expected.endswith("\n") else "did not expect"
                return f"the text matches, but {which} a newline at its end"
            return None
        return _diff(_align(patterns, lines), lines)

    if mode == "contains":
        pos = 0
        for p in patterns:
            while pos < len(lines) and not p.match(lines[pos]):
                pos += 1
            if pos == len(lines):
                return (f"no line matching {p.source!r} (after the lines matched before it)\n"
                        "actual text:\n" + _numbered(lines))
            pos += 1
        return None

    if mode == "unordered":
        unused = list(patterns)
        extra = []
        for l in lines:
            for k, p in enumerate(unused):
                if p.match(l):
                    del unused[k]
                    break
            else:
                extra.append(l)
        if not unused and not extra:
            return None
        report = ["the lines differ (order ignored)"]
        report += ["-" + p.source for p in unused]
        report += ["+" + l for l in extra]
        return "\n".join(_show(r) for r in report)

    raise ValueError(f"unknown mode {mode!r}")


def _numbered(lines):
    if not lines:
        return "    (empty)"
    return "\n".join(f"{n:4}| {l}" for n, l in enumerate(lines, 1))
