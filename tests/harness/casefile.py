"""Reads integration case files (the format is described in tests/README.md).

A case is a header of "key: value" lines followed by sections, each opened by
a line "=== KIND ARGUMENTS". Sections run in order as steps; the expectation
sections (stdin, stdout, stderr, status) belong to the run before them.
"""

import re
import shlex
from dataclasses import dataclass, field
from typing import List, Optional

BUILDS = ("linux", "windows")
HEADER_KEYS = ("builds", "description", "timeout", "tmpfiles")
OUTPUT_MODES = ("exact", "contains", "regex", "unordered", "any")
RUN_OPTIONS = ("env", "unset", "cd", "timeout", "argv0")

SECTION_RE = re.compile(r"^=== ([a-z]+)(?:[ \t]+(.*?))?[ \t]*$")
FILTER_RE = re.compile(r"(?:(?<=\s)|^)@(?:linux|windows)(?=\s|$)")
MTIME_RE = re.compile(r"^mtime=(?:([+-]?\d+)|@(\d+)(?:\.(\d{1,9}))?)$")


class CaseError(Exception):
    """A malformed case file; the message names the file and line."""


@dataclass
class Expect:
    """Expected text of a stream or file, with its matching mode."""
    text: str
    mode: str
    line: int


@dataclass
class Step:
    kind: str
    line: int
    args: List[str] = field(default_factory=list)
    body: str = ""
    mtime: Optional[int] = None      # seconds from now
    mtime_at: Optional[int] = None   # or nanoseconds since the epoch
    noeol: bool = False
    crlf: bool = False
    raw: bool = False
    mode: str = "exact"


@dataclass
class Run(Step):
    env: List[str] = field(default_factory=list)
    unset: List[str] = field(default_factory=list)
    cd: Optional[str] = None
    timeout: Optional[float] = None
    argv0: Optional[str] = None
    stdin: Optional[str] = None
    stdout: Optional[Expect] = None
    stderr: Optional[Expect] = None
    status: object = None  # an int, "any", or None for 0
    status_line: int = 0


@dataclass
class Case:
    path: str
    builds: List[str]
    description: str = ""
    timeout: float = 60.0
    tmpfiles_allowed: bool = False
    steps: List[Step] = field(default_factory=list)


def _split_filters(tokens, where):
    """Removes the @linux / @windows tokens; returns (tokens, builds or None)."""
    builds = []
    rest = []
    for tok in tokens:
        if tok.startswith("@"):
            name = tok[1:]
            if name not in BUILDS:
                raise CaseError(f"{where}: unknown build filter {tok!r}")
            builds.append(name)
        else:
            rest.append(tok)
    return rest, (builds or None)


def _body_text(lines):
    out = []
    for text in lines:
        # A content line that would read as a section header is written "\===".
        if text.startswith("\\==="):
            text = text[1:]
        out.append(text + "\n")
    return "".join(out)


def parse(path, build):
    """Parses the case at path and keeps the sections that apply to build."""
    with open(path, encoding="utf-8", newline="") as f:
        data = f.read()
    lines = data.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    lines = [l[:-1] if l.endswith("\r") else l for l in lines]

    case = Case(path=path, builds=list(BUILDS))
    i = 0
    seen_keys = set()
    while i < len(lines) and not lines[i].startswith("=== "):
        text = lines[i].strip()
        where = f"{path}:{i + 1}"
        i += 1
        if not text or text.startswith("#"):
            continue
        key, sep, value = text.partition(":")
        key, value = key.strip(), value.strip()
        if not sep or key not in HEADER_KEYS:
            raise CaseError(f"{where}: expected a header line 'key: value' with key one of "
                            f"{', '.join(HEADER_KEYS)}, got {text!r}")
        if key in seen_keys:
            raise CaseError(f"{where}: header {key!r} given twice")
        seen_keys.add(key)
        if key == "builds":
            names = value.split()
            bad = [n for n in names if n not in BUILDS]
            if not names or bad:
                raise CaseError(f"{where}: builds must list linux and/or windows")
            case.builds = names
        elif key == "description":
            case.description = value
        elif key == "timeout":
            case.timeout = _number(value, where)
        elif key == "tmpfiles":
            if value not in ("allowed", "checked"):
                raise CaseError(f"{where}: tmpfiles must be 'allowed' or 'checked'")
            case.tmpfiles_allowed = value == "allowed"

    # Split the rest into (header line number, kind, argument text, body lines).
    sections = []
    while i < len(lines):
        m = SECTION_RE.match(lines[i])
        if not m:
            raise CaseError(f"{path}:{i + 1}: expected a section line '=== KIND ...', got {lines[i]!r}")
        start = i
        i += 1
        body = []
        while i < len(lines) and not lines[i].startswith("=== "):
            body.append(lines[i])
            i += 1
        sections.append((start + 1, m.group(1), m.group(2) or "", body))

    last_run = None
    for lineno, kind, argtext, body in sections:
        where = f"{path}:{lineno}"
        try:
            tokens = shlex.split(argtext)
        except ValueError as e:
            raise CaseError(f"{where}: {e}") from None
        tokens, only = _split_filters(tokens, where)
        applies = only is None or build in only
        step = _make_step(kind, tokens, body, lineno, where)
        if kind == "shell":
            # The command goes to /bin/sh as written, quoting and all.
            step.body = FILTER_RE.sub("", argtext).strip()
        if kind in ("stdin", "stdout", "stderr", "status"):
            if last_run is None:
                raise CaseError(f"{where}: '{kind}' must follow a run")
            # Expectations of a run that is not for this build go with it.
            if applies and last_run[1]:
                _attach(last_run[0], step, kind, where)
            continue
        if kind == "run":
            last_run = (step, applies)
        if applies:
            case.steps.append(step)
    if not any(isinstance(s, Run) for s in case.steps) and build in case.builds:
        raise CaseError(f"{path}: no run for the {build} build")
    return case


def _number(text, where):
    try:
        return float(text)
    except ValueError:
        raise CaseError(f"{where}: expected a number, got {text!r}") from None


def _no_body(kind, body, where):
    if any(l.strip() for l in body):
        raise CaseError(f"{where}: '{kind}' takes no body")


def _options(tokens, allowed, where):
    """Splits words like mtime=-5 or noeol from the plain arguments."""
    args, opts = [], {}
    for tok in tokens:
        name = tok.split("=", 1)[0]
        if name in allowed:
            opts[name] = tok
        else:
            args.append(tok)
    return args, opts


def _make_step(kind, tokens, body, lineno, where):
    if kind in ("file", "touch"):
        args, opts = _options(tokens, ("mtime", "noeol", "crlf", "raw"), where)
        if len(args) != 1:
            raise CaseError(f"{where}: '{kind}' takes one path")
        step = Step(kind, lineno, args)
        if "mtime" in opts:
            m = MTIME_RE.match(opts["mtime"])
            if not m:
                raise CaseError(f"{where}: mtime must be mtime=SECONDS relative to now "
                                f"or mtime=@SECONDS[.FRACTION] since the epoch")
            if m.group(1) is not None:
                step.mtime = int(m.group(1))
            else:
                step.mtime_at = int(m.group(2)) * 10**9 + int((m.group(3) or "").ljust(9, "0"))
        if kind == "touch":
            if set(opts) - {"mtime"}:
                raise CaseError(f"{where}: 'touch' takes only mtime=")
            _no_body(kind, body, where)
        else:
            step.noeol, step.crlf, step.raw = "noeol" in opts, "crlf" in opts, "raw" in opts
            step.body = _body_text(body)
            if step.noeol and step.body.endswith("\n"):
                step.body = step.body[:-1]
        return step
    if kind == "dir":
        if not tokens:
            raise CaseError(f"{where}: 'dir' takes one or more paths")
        _no_body(kind, body, where)
        return Step(kind, lineno, tokens)
    if kind == "shell":
        if not tokens:
            raise CaseError(f"{where}: 'shell' needs a command")
        _no_body(kind, body, where)
        return Step(kind, lineno, tokens)
    if kind == "run":
        return _make_run(tokens, body, lineno, where)
    if kind == "stdin":
        args, opts = _options(tokens, ("noeol",), where)
        if args:
            raise CaseError(f"{where}: 'stdin' takes only noeol")
        text = _body_text(body)
        if "noeol" in opts and text.endswith("\n"):
            text = text[:-1]
        return Step(kind, lineno, body=text)
    if kind in ("stdout", "stderr", "content"):
        want = 1 if kind == "content" else 0
        args = [t for t in tokens if t not in OUTPUT_MODES]
        modes = [t for t in tokens if t in OUTPUT_MODES]
        if len(args) != want or len(modes) > 1:
            usage = "PATH [MODE]" if want else "[MODE]"
            raise CaseError(f"{where}: '{kind}' takes {usage}; modes: {', '.join(OUTPUT_MODES)}")
        if modes == ["any"] and any(l.strip() for l in body):
            raise CaseError(f"{where}: mode 'any' takes no body")
        return Step(kind, lineno, args, body=_body_text(body), mode=modes[0] if modes else "exact")
    if kind == "status":
        if len(tokens) != 1 or not re.fullmatch(r"-?\d+|any", tokens[0]):
            raise CaseError(f"{where}: 'status' takes one number or 'any'")
        _no_body(kind, body, where)
        return Step(kind, lineno, tokens)
    if kind in ("exists", "absent"):
        if not tokens:
            raise CaseError(f"{where}: '{kind}' takes one or more paths")
        _no_body(kind, body, where)
        return Step(kind, lineno, tokens)
    if kind == "newer":
        if len(tokens) != 2:
            raise CaseError(f"{where}: 'newer' takes two paths")
        _no_body(kind, body, where)
        return Step(kind, lineno, tokens)
    if kind == "concurrency":
        if len(tokens) != 2 or not re.fullmatch(r"(<=)?\d+", tokens[1]):
            raise CaseError(f"{where}: 'concurrency' takes LOG and N or <=N")
        _no_body(kind, body, where)
        return Step(kind, lineno, tokens)
    raise CaseError(f"{where}: unknown section kind {kind!r}")


def _make_run(tokens, body, lineno, where):
    run = Run("run", lineno, tokens)
    for n, text in enumerate(body):
        stripped = text.strip()
        if not stripped or stripped.startswith("#"):
            continue
        key, sep, value = stripped.partition(":")
        key, value = key.strip(), value.strip()
        at = f"{where.rsplit(':', 1)[0]}:{lineno + n + 1}"
        if not sep or key not in RUN_OPTIONS:
            raise CaseError(f"{at}: run options are {', '.join(RUN_OPTIONS)}; got {stripped!r}")
        try:
            words = shlex.split(value)
        except ValueError as e:
            raise CaseError(f"{at}: {e}") from None
        if key == "env":
            bad = [w for w in words if "=" not in w or w.startswith("=")]
            if bad or not words:
                raise CaseError(f"{at}: env takes NAME=VALUE words")
            run.env.extend(words)
        elif key == "unset":
            run.unset.extend(words)
        elif key == "cd":
            if len(words) != 1:
                raise CaseError(f"{at}: cd takes one directory")
            run.cd = words[0]
        elif key == "timeout":
            run.timeout = _number(value, at)
        elif key == "argv0":
            if len(words) != 1:
                raise CaseError(f"{at}: argv0 takes one word")
            run.argv0 = words[0]
    return run


def _attach(run, step, kind, where):
    if kind == "stdin":
        if run.stdin is not None:
            raise CaseError(f"{where}: a second stdin for one run")
        run.stdin = step.body
        return
    if kind == "status":
        if run.status is not None:
            raise CaseError(f"{where}: a second status for one run")
        run.status = step.args[0] if step.args[0] == "any" else int(step.args[0])
        run.status_line = step.line
        return
    if getattr(run, kind) is not None:
        raise CaseError(f"{where}: a second {kind} for one run (use build filters to vary it)")
    setattr(run, kind, Expect(step.body, step.mode, step.line))
