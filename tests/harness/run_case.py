#!/usr/bin/env python3
"""Runs integration cases (tests/cases/**/*.case) against a built make.

    run_case.py -B build/linux tests/cases/main/version.case
    run_case.py --build windows --make build/win64/make.exe --progs DIR CASE...

Each case runs in a fresh temporary directory. The Windows build runs
make.exe under Wine, in the prefix that scripts/test-win64 prepares.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import casefile  # noqa: E402
import expect  # noqa: E402

# Sanitizer settings come from the test preset and must reach the program.
PASSTHROUGH = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")



# What Wine prints when it cannot start a program at all.
WINE_LAUNCH_FAILURE = b"ShellExecuteEx failed"
# What our make reports when Wine's CreateProcess fails inside Wine itself
# (ERROR_INTERNAL_ERROR): under heavy load a new Wine process now and then
# dies before it has started.
WINE_CHILD_FAILURE = b"(e=1359)"
CASE_ATTEMPTS = 3


class Failure(Exception):
    pass


class WineFailure(Failure):
    """Wine failed to start a child; the case says nothing about our program."""


def win_path(path, sep="/"):
    """The name under which Wine's Windows programs see a Linux path."""
    return "Z:" + path.replace("/", sep)


def win_path_regex(path):
    parts = [re.escape(p) for p in path.split("/") if p]
    return "[Zz]:[\\\\/]" + "[\\\\/]".join(parts)


def fill(text, subs):
    """Replaces the known #NAME# placeholders; other text stays as it is."""
    return expect.PLACEHOLDER_RE.sub(lambda m: subs.get(m.group(1), m.group(0)), text)


class CaseRun:
    def __init__(self, case, opts, root):
        self.case = case
        self.opts = opts
        self.windows = opts.build == "windows"
        self.root = root
        self.dir = os.path.join(root, "dir")
        self.tmp = os.path.join(root, "tmp")
        self.bin = os.path.join(root, "bin")
        for d in (self.dir, self.tmp, self.bin):
            os.mkdir(d)
        # A directory holding "make" comes first on PATH, so that nothing
        # started from a case can reach another make by accident.
        os.symlink(opts.make, os.path.join(self.bin, "make"))
        if self.windows:
            # Keep the executable's own name: extensions link against it.
            os.symlink(opts.make, os.path.join(self.bin, "make.exe"))

        exe = ".exe" if self.windows else ""
        so = ".dll" if self.windows else ".so"
        progs = os.path.abspath(opts.progs)
        conv = win_path if self.windows else (lambda p: p)
        # Placeholders in what the case gives to make: files, arguments, env.
        self.subs_in = {"DIR": conv(self.dir), "TMP": conv(self.tmp), "EXE": exe, "MAKE": "make",
                        "SO": so, "PROGS": conv(progs)}
        # Placeholders in paths that the harness itself opens or a shell step uses.
        self.subs_host = {"DIR": self.dir, "TMP": self.tmp, "EXE": exe, "MAKE": "make",
                          "SO": so, "PROGS": progs}
        # Placeholders in expected text, as regular expressions.
        if self.windows:
            self.subs_out = {
                "DIR": win_path_regex(self.dir),
                "TMP": win_path_regex(self.tmp),
                "MAKECMD": win_path_regex(os.path.join(self.bin, "make")) + "(?:\\.exe)?",
            }
        else:
            self.subs_out = {"DIR": re.escape(self.dir), "TMP": re.escape(self.tmp), "MAKECMD": "make"}
        self.subs_out.update({"EXE": re.escape(exe), "MAKE": "make", "SO": re.escape(so),
                              "PROGS": win_path_regex(progs) if self.windows else re.escape(progs)})

        path = os.pathsep.join([self.bin, opts.progs, "/usr/local/bin", "/usr/bin", "/bin"])
        env = {"PATH": path, "LC_ALL": "C.UTF-8", "LANG": "C.UTF-8"}
        if self.windows:
            env.update({
                "HOME": os.environ.get("HOME", self.dir),
                "WINEPREFIX": os.environ["WINEPREFIX"],
                "WINEDEBUG": os.environ.get("VT_WINEDEBUG", "-all"),
                "WINEDLLOVERRIDES": "winedbg.exe=d",
                "WINEPATH": ";".join([win_path(self.bin, "\\"), win_path(opts.progs, "\\")]),
            })
            if "USER" in os.environ:
                env["USER"] = os.environ["USER"]
        else:
            env.update({"HOME": self.dir, "TMPDIR": self.tmp})
        for name in PASSTHROUGH:
            if name in os.environ:
                env[name] = os.environ[name]
        self.env = env

    # Paths named in the case are relative to the case directory.
    def host_path(self, name):
        return os.path.join(self.dir, fill(name, self.subs_host))

    def where(self, step):
        return f"{self.case.path}:{step.line}"

    def execute(self):
        for step in self.case.steps:
            getattr(self, "step_" + step.kind)(step)
        if not self.windows and not self.case.tmpfiles_allowed:
            left = sorted(os.listdir(self.tmp))
            if left:
                raise Failure(f"{self.case.path}: files left in the temporary directory "
                              f"(TMPDIR): {', '.join(left)}")

    def _set_mtime(self, path, step):
        if step.mtime_at is not None:
            os.utime(path, ns=(step.mtime_at, step.mtime_at))
        elif step.mtime:
            t = time.time() + step.mtime
            os.utime(path, (t, t))
        else:
            # The system's own "now", as it dates the files written around it.
            os.utime(path)

    def step_file(self, step):
        path = self.host_path(step.args[0])
        os.makedirs(os.path.dirname(path), exist_ok=True)
        text = step.body if step.raw else fill(step.body, self.subs_in)
        if step.crlf:
            text = text.replace("\n", "\r\n")
        with open(path, "wb") as f:
            f.write(text.encode("utf-8"))
        if step.mtime is not None or step.mtime_at is not None:
            self._set_mtime(path, step)

    def step_dir(self, step):
        for name in step.args:
            os.makedirs(self.host_path(name), exist_ok=True)

    def step_touch(self, step):
        path = self.host_path(step.args[0])
        os.makedirs(os.path.dirname(path), exist_ok=True)
        open(path, "ab").close()
        self._set_mtime(path, step)

    def step_shell(self, step):
        command = fill(step.body, self.subs_host)
        try:
            p = subprocess.run(["/bin/sh", "-c", command], cwd=self.dir, env=self.env,
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=self.case.timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"{self.where(step)}: shell step timed out: {command}") from None
        if p.returncode != 0:
            raise Failure(f"{self.where(step)}: shell step exited with {p.returncode}: {command}\n"
                          f"{decode(p.stdout)}{decode(p.stderr)}")

    def launch(self, argv, executable, cwd, env, stdin, timeout):
        proc = subprocess.Popen(argv, executable=executable, cwd=cwd, env=env,
                                stdin=subprocess.PIPE if stdin is not None else subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                start_new_session=True)
        timed_out = False
        try:
            out, err = proc.communicate(stdin, timeout=timeout)
        except subprocess.TimeoutExpired:
            timed_out = True
            kill_group(proc)
            try:
                out, err = proc.communicate(timeout=10)
            except subprocess.TimeoutExpired:
                # Something outside the group still holds the pipes.
                proc.kill()
                proc.wait()
                out, err = b"", b"(output lost: the pipes stayed open after the kill)"
        return proc.returncode, out, err, timed_out

    def step_run(self, run):
        args = [fill(a, self.subs_in) for a in run.args]
        env = dict(self.env)
        for item in run.env:
            name, _, value = item.partition("=")
            env[name] = fill(value, self.subs_in)
        for name in run.unset:
            env.pop(name, None)
        cwd = self.dir if run.cd is None else self.host_path(run.cd)
        if self.windows:
            if run.argv0 is not None:
                raise Failure(f"{self.where(run)}: argv0 is available on the linux build only")
            argv = [self.opts.wine, "make.exe"] + args
            executable = None
        else:
            argv = [run.argv0 if run.argv0 is not None else "make"] + args
            executable = os.path.join(self.bin, "make")
        timeout = run.timeout or self.case.timeout
        shown = " ".join(shell_quote(a) for a in ["make"] + args)
        print(f"run: {shown}" + (f"   (in {run.cd})" if run.cd else ""), flush=True)

        stdin = None if run.stdin is None else fill(run.stdin, self.subs_in).encode("utf-8")
        for attempt in range(3):
            status, out, err, timed_out = self.launch(argv, executable, cwd, env, stdin, timeout)
            # Under load Wine now and then fails to start the program at all and
            # says so itself; our program never ran, so that is no result.
            if not (self.windows and status == 1 and WINE_LAUNCH_FAILURE in out):
                break
        if self.windows and (WINE_CHILD_FAILURE in out or WINE_CHILD_FAILURE in err):
            raise WineFailure(f"{self.where(run)}: {shown}: Wine failed to start a child:\n"
                              + indent(clip(decode(err)) or "(empty)"))
        out, err = decode(out), decode(err)
        if self.windows:
            out, err = out.replace("\r\n", "\n"), err.replace("\r\n", "\n")

        problems = []
        if timed_out:
            problems.append(f"timed out after {timeout:g} s and was killed")
        want = 0 if run.status is None else run.status
        got = status
        if want != "any":
            if self.windows and want >= 0:
                want &= 0xFF  # Wine hands only the low 8 bits to Linux
            if got != want:
                problems.append(f"exit status: expected {want}, got {describe_status(got)}")
        for name, text in (("stdout", out), ("stderr", err)):
            exp = getattr(run, name) or casefile.Expect("", "exact", run.line)
            report = expect.check(exp.text, text, exp.mode, self.subs_out)
            if report:
                problems.append(f"{name} differs ({self.case.path}:{exp.line}, mode {exp.mode}):\n"
                                + indent(report))
        if problems:
            raise Failure(f"{self.where(run)}: {shown}\n" + "\n".join(problems) + "\n"
                          + "full stdout:\n" + indent(clip(out) or "(empty)")
                          + "\nfull stderr:\n" + indent(clip(err) or "(empty)"))

    def step_exists(self, step):
        missing = [n for n in step.args if not os.path.lexists(self.host_path(n))]
        if missing:
            raise Failure(f"{self.where(step)}: expected to exist: {' '.join(missing)}"
                          + self.listing())

    def step_absent(self, step):
        present = [n for n in step.args if os.path.lexists(self.host_path(n))]
        if present:
            raise Failure(f"{self.where(step)}: expected to be absent: {' '.join(present)}"
                          + self.listing())

    def step_content(self, step):
        path = self.host_path(step.args[0])
        try:
            with open(path, "rb") as f:
                text = decode(f.read())
        except OSError as e:
            raise Failure(f"{self.where(step)}: cannot read {step.args[0]}: {e.strerror}"
                          + self.listing()) from None
        if self.windows:
            text = text.replace("\r\n", "\n")
        report = expect.check(step.body, text, step.mode, self.subs_out)
        if report:
            raise Failure(f"{self.where(step)}: content of {step.args[0]} differs (mode {step.mode}):\n"
                          + indent(report))

    def step_newer(self, step):
        a, b = step.args
        try:
            ta = os.stat(self.host_path(a)).st_mtime_ns
            tb = os.stat(self.host_path(b)).st_mtime_ns
        except OSError as e:
            raise Failure(f"{self.where(step)}: {e.filename}: {e.strerror}") from None
        if not ta > tb:
            raise Failure(f"{self.where(step)}: expected {a} to be newer than {b} "
                          f"(mtimes {ta / 1e9:.3f} and {tb / 1e9:.3f})")

    def step_concurrency(self, step):
        log, limit = step.args
        at_most = limit.startswith("<=")
        n = int(limit.lstrip("<="))
        try:
            with open(self.host_path(log), encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError as e:
            raise Failure(f"{self.where(step)}: cannot read {log}: {e.strerror}") from None
        events = text.split()
        running, peak, open_names = 0, 0, []
        for kind, name in zip(events[0::3], events[1::3]):
            if kind == "start":
                running += 1
                open_names.append(name)
                peak = max(peak, running)
            elif kind == "end":
                running -= 1
                if name in open_names:
                    open_names.remove(name)
        if open_names:
            raise Failure(f"{self.where(step)}: {log}: started but never ended: {' '.join(open_names)}")
        if (peak > n) if at_most else (peak != n):
            raise Failure(f"{self.where(step)}: {log}: at most {peak} ran at once, expected "
                          f"{'at most ' if at_most else ''}{n}\n" + indent(text))

    def listing(self):
        names = []
        for base, dirs, files in os.walk(self.dir):
            dirs.sort()
            for name in sorted(dirs) + sorted(files):
                names.append(os.path.relpath(os.path.join(base, name), self.dir)
                             + ("/" if name in dirs else ""))
        return "\nfiles in the case directory:\n" + indent("\n".join(sorted(names)) or "(none)")


def decode(data):
    return data.decode("utf-8", errors="backslashreplace")


def clip(text, limit=200):
    lines = text.split("\n")
    if len(lines) <= limit:
        return text
    return "\n".join(lines[:limit]) + f"\n... ({len(lines) - limit} more lines)"


def indent(text):
    return "".join("    " + l + "\n" for l in text.rstrip("\n").split("\n")).rstrip("\n")


def shell_quote(word):
    return word if re.fullmatch(r"[\w@%+=:,./#-]+", word) else "'" + word.replace("'", "'\\''") + "'"


def describe_status(status):
    if status < 0:
        try:
            return f"killed by {signal.Signals(-status).name}"
        except ValueError:
            return f"killed by signal {-status}"
    return str(status)


def kill_group(proc):
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def run_one(path, opts):
    try:
        case = casefile.parse(path, opts.build)
    except (casefile.CaseError, ValueError) as e:
        print(f"FAIL {path}\n{e}")
        return False
    if opts.build not in case.builds:
        print(f"SKIP {path} (not for the {opts.build} build)")
        return True
    for attempt in range(1, CASE_ATTEMPTS + 1):
        root = os.path.realpath(tempfile.mkdtemp(prefix="vorn-case-"))
        ok = False
        try:
            CaseRun(case, opts, root).execute()
            ok = True
        except WineFailure as e:
            # Side effects of the failed attempt are unknown: start afresh.
            if attempt < CASE_ATTEMPTS:
                print(f"RETRY {path}\n{e}")
                shutil.rmtree(root, ignore_errors=True)
                continue
            print(f"FAIL {path}\n{e}")
        except Failure as e:
            print(f"FAIL {path}\n{e}")
        except (ValueError, OSError) as e:
            print(f"FAIL {path}\nerror while running the case: {e}")
        break
    if ok:
        shutil.rmtree(root, ignore_errors=True)
        print(f"PASS {path}")
    elif opts.keep:
        print(f"the case directory is kept: {root}/dir")
    else:
        shutil.rmtree(root, ignore_errors=True)
    return ok


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("-B", "--build-dir", help="a build directory: finds make and the test programs in it")
    ap.add_argument("--build", choices=casefile.BUILDS, help="which build the binary is")
    ap.add_argument("--make", help="the make binary under test")
    ap.add_argument("--progs", help="directory of the test programs (vtsleep, ...)")
    ap.add_argument("--wine", default="wine", help="the wine command (windows build)")
    ap.add_argument("--keep", action="store_true", help="keep the directory of a failed case")
    ap.add_argument("cases", nargs="+")
    opts = ap.parse_args()

    if opts.build_dir:
        bd = os.path.abspath(opts.build_dir)
        is_win = os.path.exists(os.path.join(bd, "make.exe"))
        opts.build = opts.build or ("windows" if is_win else "linux")
        opts.make = opts.make or os.path.join(bd, "make.exe" if is_win else "make")
        opts.progs = opts.progs or os.path.join(bd, "tests", "progs")
    if not (opts.build and opts.make and opts.progs):
        ap.error("give -B BUILD-DIR, or --build, --make and --progs")
    opts.make = os.path.abspath(opts.make)
    opts.progs = os.path.abspath(opts.progs)
    if not os.path.isfile(opts.make):
        ap.error(f"no such binary: {opts.make}")
    if opts.build == "windows":
        prefix = os.environ.get("WINEPREFIX", "")
        if not prefix or not os.path.isdir(os.path.join(prefix, "drive_c")):
            ap.error("no prepared WINEPREFIX; run the Windows cases through scripts/test-win64")
        opts.wine = shutil.which(opts.wine) or opts.wine

    results = [run_one(path, opts) for path in opts.cases]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
