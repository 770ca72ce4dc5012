// Turning recipe lines into argument vectors, and the Windows command-line
// and search-path conversions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "job.h"
#include "makeint.h"
#include "os.h"

#ifdef _WIN32
#include "w32/pathstuff.h"
#include "w32/subproc/sub_proc.h"
#endif

namespace vorn {
namespace {

using words = std::vector<std::string>;

// The shell state a test sets up, put back afterwards.
class ShellState : public ::testing::Test {
 protected:
  // These four globals are plain process state shared by the whole test binary, so a test that
  // picks a shell would otherwise change how later tests split their lines.
  void SetUp() override {
    saved_shell_ = default_shell;
    saved_unixy_ = unixy_shell;
    saved_batch_ = batch_mode_shell;
    saved_nosh_ = no_default_sh_exe;
  }
  void TearDown() override {
    default_shell = saved_shell_;
    unixy_shell = saved_unixy_;
    batch_mode_shell = saved_batch_;
    no_default_sh_exe = saved_nosh_;
    // Not saved in SetUp but forced to 0, so a test that sets either flag and stops at a failed
    // assertion still leaves both off.
    one_shell = 0;
    just_print_flag = 0;
  }

  // Stores the pointer without copying, so SHELL must outlive the test body; the callers pass
  // string literals.
  void use_unix_shell(const char* shell) {
    default_shell = shell;
    unixy_shell = 1;
    batch_mode_shell = 0;
    no_default_sh_exe = 0;
  }

  // Split LINE with the default shell and flags; REST gets what follows the
  // first command (empty when nothing does).
  static words split(const char* line, std::string* rest = nullptr, char** batch = nullptr,
                     int flags = 0) {
    // The splitter takes a writable char*, hence the private copy. REST is filled before this
    // function returns, while any pointer into the copy is still valid.
    std::string copy(line);
    char* restp = nullptr;
    char** argv = construct_command_argv_internal(copy.data(), rest ? &restp : nullptr, nullptr,
                                                  nullptr, nullptr, flags, batch);
    // Done before the null check, so REST is set even when the line holds no command.
    if (rest) *rest = restp ? restp : "";
    words out;
    if (argv == nullptr) return out;
    for (char** a = argv; *a != nullptr; ++a) out.emplace_back(*a);
    // Only the first word and the array are freed, which relies on the words sharing one block
    // that starts at argv[0].
    std::free(argv[0]);
    std::free(argv);
    return out;
  }

  const char* saved_shell_ = nullptr;
  int saved_unixy_ = 0, saved_batch_ = 0, saved_nosh_ = 0;
};

struct split_case {
  const char* line;
  words expected;  // {} : none
};

TEST_F(ShellState, BourneShellSplitsDirectlyOnlyWhatNeedsNoShell) {
  const char* sh = dos_paths ? "sh.exe" : "/bin/sh";
  use_unix_shell(sh);
  const split_case cases[] = {
      {"cc -c foo.c", {"cc", "-c", "foo.c"}},
      {"  cc\t-DX=1   a.c", {"cc", "-DX=1", "a.c"}},
      {"echo 'a b' ''", {"echo", "a b", ""}},
      {"echo a\\ b c\\'d", {"echo", "a b", "c'd"}},
      {"echo x \\\n   y", {"echo", "x", "y"}},
      {"echo 'a\\\nb'", {"echo", "a\\\nb"}},
      {"prog dir\\file", {"prog", "dir\\file"}},
      {"   ", {}},
      // Shell syntax, assignments and built-ins go to the shell as one text.
      {"echo a > b", {sh, "-c", "echo a > b"}},
      {"echo \"q\"", {sh, "-c", "echo \"q\""}},
      {"CFLAGS=-O cc x.c", {sh, "-c", "CFLAGS=-O cc x.c"}},
      {"cd dir", {sh, "-c", "cd dir"}},
      {":", {sh, "-c", ":"}},
      {"echo 'open", {sh, "-c", "echo 'open"}},
      {"a=b", {sh, "-c", "a=b"}},
      {"echo $$HOME", {sh, "-c", "echo $$HOME"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.line), c.expected) << c.line;
}

TEST_F(ShellState, RestPointerStopsAtTheFirstCommand) {
  const char* sh = dos_paths ? "sh.exe" : "/bin/sh";
  use_unix_shell(sh);
  std::string rest;
  EXPECT_EQ(split("echo one\necho two", &rest), (words{"echo", "one"}));
  // The rest begins at the newline itself, not after it.
  EXPECT_EQ(rest, "\necho two");
  // The redirection sends the first command to the shell, but its text still ends at the newline
  // because a rest pointer was given.
  EXPECT_EQ(split("echo one >x\necho two", &rest), (words{sh, "-c", "echo one >x"}));
  EXPECT_EQ(rest, "\necho two");
  // A continued line is one command.
  EXPECT_EQ(split("echo a \\\nb", &rest), (words{"echo", "a", "b"}));
  EXPECT_EQ(rest, "");
}

TEST_F(ShellState, DryRunAndOneShell) {
  const char* sh = dos_paths ? "sh.exe" : "/bin/sh";
  use_unix_shell(sh);
  just_print_flag = 1;
  // In a dry run a line that would need the shell yields one empty word in place of the shell
  // vector. LINE_RECURSE lifts this, since recursive lines run even then.
  EXPECT_EQ(split("echo a > b"), (words{""}));
  EXPECT_EQ(split("echo a > b", nullptr, nullptr, LINE_RECURSE), (words{sh, "-c", "echo a > b"}));
  just_print_flag = 0;

  // The whole recipe becomes one shell text. The prefixes @, - and + go from the start of each
  // command, with the tab before them, while the continuation line keeps its two blanks.
  one_shell = 1;
  EXPECT_EQ(split("@echo a\n\t-echo b \\\n  c\n+echo d"),
            (words{sh, "-c", "echo a\necho b \\\n  c\necho d"}));
}

#ifndef _WIN32
TEST_F(ShellState, LinuxShellRunsMultiLineTextsAndTildes) {
  use_unix_shell("/bin/sh");
  // Without a rest pointer nothing cuts the text at the newline, so both lines reach one shell.
  EXPECT_EQ(split("echo a\necho b"), (words{"/bin/sh", "-c", "echo a\necho b"}));
  EXPECT_EQ(split("ls ~"), (words{"/bin/sh", "-c", "ls ~"}));
  EXPECT_EQ(split("unset X"), (words{"/bin/sh", "-c", "unset X"}));
}
#endif

// The whole last path component must match, ignoring case and an .exe ending: "tcsh" and "shell"
// merely contain sh, and "/bin/" has an empty base name.
TEST(BourneShell, RecognisedByBaseName) {
  const struct {
    const char* path;
    int expected;
  } cases[] = {
      {"sh", 1},       {"/bin/bash", 1}, {"bash.exe", 1}, {"BASH", 1},        {"/usr/bin/dash", 1},
      {"tcsh", 0},     {"shell", 0},     {"/bin/", 0},    {"zsh-5.9", 0},     {"ksh.", 1},
      {dos_paths ? "C:\\tools\\sh.exe" : "/opt/x/sh", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(is_bourne_compatible_shell(c.path), c.expected) << c.path;
}

#ifdef _WIN32
std::string read_file(const char* name) {
  std::string text;
  // Binary mode keeps the CR LF pairs that the caller compares; a file that cannot be opened reads
  // as empty.
  if (std::FILE* f = std::fopen(name, "rb")) {
    char buf[512];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

TEST_F(ShellState, CmdLinesGoThroughBatchFilesUnlessPlainPrograms) {
  default_shell = "C:/windows/system32/cmd.exe";
  unixy_shell = 0;
  batch_mode_shell = 1;
  no_default_sh_exe = 1;

  EXPECT_EQ(split("COPY"), (words{"COPY"}));
  EXPECT_EQ(split("dir\\prog.exe arg"), (words{"dir\\prog.exe", "arg"}));
  // Here a backslash does not escape a blank, so two words come out where the Bourne rules give
  // one.
  EXPECT_EQ(split("prog a\\ b"), (words{"prog", "a\\", "b"}));

  for (const char* line : {"copy a b", "COPY a b", "a|b", "echo x > y"}) {
    char* batch = nullptr;
    words argv = split(line, nullptr, &batch);
    // Must stop the test here, because the next line builds a string from the pointer.
    ASSERT_NE(batch, nullptr) << line;
    EXPECT_EQ(argv, (words{batch})) << line;
    // The system's frame around the line (os_batch_file), with CR LF ends.
    std::string expected;
    // The frame comes with bare LF ends, so each is widened to CR LF to match the bytes on disk.
    for (char c : os_batch_file(std::string(line) + "\n")) {
      if (c == '\n') expected += '\r';
      expected += c;
    }
    EXPECT_EQ(expected.rfind("@echo off\r\n", 0), 0u) << line;
    EXPECT_NE(expected.find(std::string("\r\n") + line + "\r\n"), std::string::npos) << line;
    EXPECT_EQ(read_file(batch), expected) << line;
    // The caller owns both the file and its name, so each is disposed of here.
    os_unlink(batch);
    std::free(batch);
  }
}

TEST(CommandLine, QuotesLikeTheRuntimeParser) {
  const struct {
    words args;
    const char* expected;
  } cases[] = {
      {{"prog", "b c"}, "prog \"b c\""},
      {{"prog", "d\"e"}, "prog d\\\"e"},
      {{"prog", "f\\"}, "prog f\\"},
      {{"prog", ""}, "prog \"\""},
      {{"prog", "\\\""}, "prog \\\\\\\""},
      {{"prog", "a b\\"}, "prog \"a b\\\\\""},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv;
    for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    EXPECT_EQ(make_command_line(nullptr, nullptr, argv.data()), c.expected);
  }
  std::vector<char*> argv = {const_cast<char*>("/bin/foo x y"), nullptr};
  EXPECT_EQ(make_command_line("sh", "-c", argv.data()), "sh -c \"/bin/foo x y\"");
  std::vector<char*> script = {const_cast<char*>("tool"), const_cast<char*>("a"), nullptr};
  // With a script path as the second argument, argv[0] is dropped and only "a" follows; after -c
  // it is kept and quoted as one argument.
  EXPECT_EQ(make_command_line("sh", "C:/t/tool", script.data()), "sh C:/t/tool a");
}

TEST(PathList, UnixSeparatorsBecomeWindowsOnesOutsideDrives) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"/usr/bin:c:/tools;d:\\x", "/usr/bin;c:/tools;d:\\x"},
      {"ab::c", "ab;;c"},
      {"a::b", "a:;b"},  // "a:" is a drive
      {".:x", ".;x"},
      {"\"c:/a b\":e", "\"c:/a b\";e"},
      {"c:", "c:"},
  };
  for (const auto& c : cases) {
    // The conversion works in place and swaps one character for another, so the string keeps its
    // length.
    std::string s(c.in);
    convert_Path_to_windows32(s.data(), ';');
    EXPECT_EQ(s, c.out) << c.in;
  }
  // Unlike the path conversion above, blanks also separate entries here.
  std::string v("src inc:lib");
  convert_vpath_to_windows32(v.data(), ';');
  EXPECT_EQ(v, "src;inc;lib");
}
#endif

}  // namespace
}  // namespace vorn
