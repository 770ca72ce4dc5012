"""Checks that the harness accepts what it should and, above all, rejects
wrong output: a harness that passes everything would hide every fault."""

import contextlib
import io
import os
import sys
import tempfile
import textwrap
import types
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import casefile  # noqa: E402
import expect  # noqa: E402
import run_case  # noqa: E402

SUBS = {"DIR": "/tmp/x", "MAKE": "make"}


class MatchingTest(unittest.TestCase):
    CASES = [
        # expected, actual, mode, passes
        ("a\nb\n", "a\nb\n", "exact", True),
        ("a\nb\n", "a\nb", "exact", False),           # lost final newline
        ("a\nb\n", "b\na\n", "exact", False),
        ("a\n", "a\nb\n", "exact", False),            # extra line
        ("", "", "exact", True),
        ("", "x\n", "exact", False),
        ("in #DIR#/s\n", "in /tmp/x/s\n", "exact", True),
        ("in #DIR#/s\n", "in /tmp/xs\n", "exact", False),
        ("t=#NUM# ms\n", "t=12 ms\n", "exact", True),
        ("t=#NUM# ms\n", "t= ms\n", "exact", False),
        ("#ANY#: done\n", "make[1]: done\n", "exact", True),
        ("a.b\n", "axb\n", "exact", False),           # text is literal, not a regex
        ("a#SP#\n", "a \n", "exact", True),
        ("a#SP#\n", "a\n", "exact", False),
        ("x#TAB#y\n", "x\ty\n", "exact", True),
        ("# comment #X# stays\n", "# comment #X# stays\n", "exact", True),
        ("a\\d+\n", "a42\n", "regex", True),
        ("a\\d+\n", "a42 \n", "regex", False),         # whole line must match
        ("#DIR#/\\w+\n", "/tmp/x/foo\n", "regex", True),
        ("b\nd\n", "a\nb\nc\nd\n", "contains", True),
        ("d\nb\n", "a\nb\nc\nd\n", "contains", False),  # order counts
        ("b\nb\n", "a\nb\n", "contains", False),        # each line once
        ("b\na\n", "a\nb\n", "unordered", True),
        ("a\na\n", "a\nb\n", "unordered", False),
        ("a\n", "a\na\n", "unordered", False),
        ("", "anything\n", "any", True),
    ]

    def test_table(self):
        for exp, act, mode, passes in self.CASES:
            with self.subTest(expected=exp, actual=act, mode=mode):
                report = expect.check(exp, act, mode, SUBS)
                self.assertEqual(report is None, passes, report)

    def test_diff_shows_only_real_differences(self):
        report = expect.check("x #ANY#\nsame\nwant\n", "x 123\nsame\ngot\n", "exact", SUBS)
        self.assertIn("-want", report)
        self.assertIn("+got", report)
        self.assertNotIn("-x", report)  # the wildcard line matched

    def test_trailing_space_is_made_visible(self):
        report = expect.check("a\n", "a \n", "exact", SUBS)
        self.assertIn("'a '", report)


class ParseTest(unittest.TestCase):
    def parse(self, text, build="linux"):
        with tempfile.NamedTemporaryFile("w", suffix=".case", delete=False) as f:
            f.write(textwrap.dedent(text))
        try:
            return casefile.parse(f.name, build)
        finally:
            os.unlink(f.name)

    def test_sections_and_filters(self):
        case = self.parse("""\
            builds: linux windows
            === file Makefile mtime=-5
            all:
            \\=== not a header
            === run -j2 'A=b c'
            env: X=1 "Y=two words"
            unset: HOME
            cd: sub
            === stdin noeol
            in
            === stdout @windows
            win
            === stdout @linux
            lin
            === status 3
            === shell touch 'a b' @windows
            """)
        f, run = case.steps
        self.assertEqual((f.kind, f.args, f.mtime), ("file", ["Makefile"], -5))
        self.assertEqual(f.body, "all:\n=== not a header\n")
        self.assertEqual(run.args, ["-j2", "A=b c"])
        self.assertEqual(run.env, ["X=1", "Y=two words"])
        self.assertEqual((run.unset, run.cd, run.stdin), (["HOME"], "sub", "in"))
        self.assertEqual((run.stdout.text, run.status), ("lin\n", 3))
        win = self.parse("""\
            === run
            === stdout @windows
            win
            === shell touch 'a b' @windows
            """, "windows")
        self.assertEqual(win.steps[0].stdout.text, "win\n")
        self.assertEqual(win.steps[1].body, "touch 'a b'")

    def test_errors_name_the_line(self):
        bad = [
            ("colour: red\n=== run\n", ":1:"),                     # unknown header key
            ("=== run\n=== stdout sorted\n", ":2:"),               # unknown mode
            ("=== stdout\n", ":1:"),                               # expectation before any run
            ("=== run\nenvv: A=1\n", ":2:"),                       # misspelt run option
            ("=== run\n=== status 1\n=== status 2\n", ":3:"),      # second status
            ("=== run\n=== frob\n", ":2:"),                        # unknown section
            ("=== file a b\n=== run\n", ":1:"),                    # two paths
            ("=== run @mac\n", ":1:"),                             # unknown build
            ("=== touch t mtime=@1.1234567890\n=== run\n", ":1:"),    # finer than ns
            ("=== file a\n", "no run"),
        ]
        for text, where in bad:
            with self.subTest(text=text):
                with self.assertRaises(casefile.CaseError) as cm:
                    self.parse(text)
                self.assertIn(where, str(cm.exception))


class RunnerTest(unittest.TestCase):
    """Runs whole cases against /bin/sh standing in for make: each run's
    first argument is a shell command, so the outcome is easy to steer."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.opts = types.SimpleNamespace(build="linux", make=os.path.realpath("/bin/sh"),
                                         progs=cls.tmp.name, wine="wine", keep=False)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    CASES = [
        # case text, passes, text the report must hold
        ("=== run 'echo hi'\n=== stdout\nhi\n", True, "PASS"),
        ("=== run 'echo hi'\n=== stdout\nho\n", False, "+hi"),
        ("=== run 'echo hi'\n", False, "stdout differs"),              # unexpected output
        ("=== run 'echo oops >&2'\n", False, "+oops"),                 # stderr checked by default
        ("=== run 'exit 2'\n", False, "expected 0, got 2"),
        ("=== run 'exit 2'\n=== status 2\n", True, "PASS"),
        ("=== run 'kill -TERM $$'\n=== status 0\n", False, "SIGTERM"),
        ("=== run 'sleep 5'\ntimeout: 0.3\n", False, "timed out"),
        ("=== run 'echo $0'\n=== stdout\nmake\n", True, "PASS"),
        ("=== run 'echo $0'\nargv0: C:\\\\x\\\\make.exe\n=== stdout\nC:\\x\\make.exe\n", True, "PASS"),
        ("=== run 'pwd'\n=== stdout\n#DIR#\n", True, "PASS"),
        ("=== dir sub\n=== run pwd\ncd: sub\n=== stdout\n#DIR#/sub\n", True, "PASS"),
        ("=== run 'echo $X $HOME'\nenv: X=#DIR#\n=== stdout\n#DIR# #DIR#\n", True, "PASS"),
        ("=== run 'echo ${HOME-none}'\nunset: HOME\n=== stdout\nnone\n", True, "PASS"),
        ("=== run 'command -v make'\n=== stdout\n#ANY#/bin/make\n", True, "PASS"),
        ("=== run 'cat'\n=== stdin\nfed\n=== stdout\nfed\n", True, "PASS"),
        ("=== run 'cat'\n", True, "PASS"),                             # stdin is empty
        ("=== file a\nx #DIR#\n=== run 'cat a'\n=== stdout\nx #DIR#\n", True, "PASS"),
        ("=== file a raw\n#DIR#\n=== run 'cat a'\n=== stdout regex\n\\#DIR\\#\n", True, "PASS"),
        ("=== run 'echo 1'\n=== stdout\n1\n=== stdout\n1\n", False, "a second stdout"),
        ("=== run 'touch b'\n=== exists b\n=== absent c\n", True, "PASS"),
        ("=== run 'true'\n=== exists b\n", False, "expected to exist: b"),
        ("=== run 'touch c'\n=== absent c\n", False, "expected to be absent: c"),
        ("=== run 'echo v > f'\n=== content f\nv\n", True, "PASS"),
        ("=== run 'echo w > f'\n=== content f\nv\n", False, "content of f differs"),
        ("=== file old mtime=-10\n=== run 'touch new'\n=== newer new old\n", True, "PASS"),
        ("=== file new mtime=10\n=== run 'touch old'\n=== newer old new\n", False, "newer"),
        ("=== touch t mtime=-3600\n=== run 'find t -mmin +30'\n=== stdout\nt\n", True, "PASS"),
        # Fractions since the epoch: a tenth of a second apart, within one second.
        ("=== touch a mtime=@1700000000.2\n=== file b mtime=@1700000000.1\n=== run true\n"
         "=== newer a b\n", True, "PASS"),
        ("=== touch a mtime=@1700000000.2\n=== run 'stat -c %y a'\n=== stdout\n"
         "#ANY#:20.200000000 #ANY#\n", True, "PASS"),
        ("=== touch a mtime=@1700000000.1\n=== file b mtime=@1700000000.2\n=== run true\n"
         "=== newer a b\n", False, "newer"),
        ("=== run true\n=== shell test -e nothing\n", False, "shell step exited"),
        ("=== run 'touch $TMPDIR/left'\n", False, "left in the temporary directory"),
        ("tmpfiles: allowed\n=== run 'touch $TMPDIR/left'\n", True, "PASS"),
        ("=== run 'printf \"start a 1\\nstart b 2\\nend a 3\\nend b 4\\n\" > l'\n"
         "=== concurrency l 2\n", True, "PASS"),
        ("=== run 'printf \"start a 1\\nend a 2\\nstart b 3\\nend b 4\\n\" > l'\n"
         "=== concurrency l 2\n", False, "at most 1 ran at once"),
        ("=== run 'printf \"start a 1\\nend a 2\\n\" > l'\n=== concurrency l <=2\n", True, "PASS"),
        ("builds: windows\n=== run 'exit 1'\n", True, "SKIP"),
    ]

    def test_table(self):
        for text, passes, needle in self.CASES:
            with self.subTest(case=text):
                path = os.path.join(self.tmp.name, "t.case")
                with open(path, "w") as f:
                    f.write(text.replace("=== run ", "=== run -c "))
                out = io.StringIO()
                with contextlib.redirect_stdout(out):
                    ok = run_case.run_one(path, self.opts)
                self.assertEqual(ok, passes, out.getvalue())
                self.assertIn(needle, out.getvalue())


if __name__ == "__main__":
    unittest.main()
