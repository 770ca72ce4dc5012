/*
 * Checks the exact text that messages, directory notices and fatal errors put on the standard
 * streams, how debug levels are decoded, and how output is held back until a dump. The tests set
 * process-wide variables such as makelevel or output_sync, capture a stream, make the call and
 * compare. Calls expected to end the process run under EXPECT_EXIT, in a child whose exit status
 * and stderr are matched. For collected output the order matters: mode, output_init, OUTPUT_SET,
 * messages, OUTPUT_UNSET, then dump or close.
 */
#include "output.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "debug.h"
#include "makeint.h"

namespace vorn {
namespace {

// Messages read process-wide state; each test sets what it needs and puts
// the defaults back.
class Messages : public ::testing::Test {
 protected:
  void SetUp() override {
    program = "make";
    makelevel = 0;
    starting_directory = nullptr;
    print_directory_flag = 0;
    print_data_base_flag = 0;
    stdio_traced = 1;  // no entering message unless a test asks for one
    output_sync = SYNC_NONE;
    output_context = nullptr;
  }
  void TearDown() override {
    makelevel = 0;
    starting_directory = nullptr;
    print_directory_flag = 0;
    print_data_base_flag = 0;
    output_sync = SYNC_NONE;
    // A failed ASSERT returns from a test early, with output_context still pointing at that test's
    // local context; clearing it here keeps the next test from using a dead object.
    output_context = nullptr;
  }
};

// The level shows in brackets only when it is not zero, and a location replaces the program name
// altogether: level 3 with Makefile:12 prints no "[3]". A location without a file name counts as
// none.
TEST_F(Messages, Prefixes) {
  floc in_makefile{"Makefile", 12};
  floc no_name{nullptr, 3};
  struct {
    unsigned int level;
    const floc* where;
    const char* expected;
  } cases[] = {
      {0, nullptr, "make: went wrong\n"},
      {2, nullptr, "make[2]: went wrong\n"},
      {0, &no_name, "make: went wrong\n"},
      {1, &no_name, "make[1]: went wrong\n"},
      {0, &in_makefile, "Makefile:12: went wrong\n"},
      {3, &in_makefile, "Makefile:12: went wrong\n"},
  };
  for (auto& c : cases) {
    makelevel = c.level;
    ::testing::internal::CaptureStderr();
    error(c.where, "went %s", "wrong");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected);
  }

  makelevel = 0;
  ::testing::internal::CaptureStdout();
  // The first argument asks for the prefix: with 0 the text goes out bare.
  message(1, "note %d", 1);
  message(0, "plain");
  makelevel = 4;
  message(1, "deep");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "make: note 1\nplain\nmake[4]: deep\n");
}

TEST_F(Messages, SystemErrorText) {
  std::string expected = std::string("make: unlink: gone.o: ") + std::strerror(ENOENT) + "\n";
  ::testing::internal::CaptureStderr();
  // Set after the capture has started, because opening the capture file may itself change errno.
  errno = ENOENT;
  perror_with_name("unlink: ", "gone.o");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), expected);
}

TEST_F(Messages, LongMessagesAreWrittenWhole) {
  std::string text(20000, 'w');
  // The text around the filler adds 11 characters, so the last round expects 20011; the "|end"
  // after the filler shows that nothing behind a long argument is cut off.
  for (std::size_t size : {10u, 300u, 20000u}) {
    ::testing::internal::CaptureStderr();
    error(NILF, "%s|%s", text.substr(0, size).c_str(), "end");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "make: " + text.substr(0, size) + "|end\n");
  }
}

TEST_F(Messages, FatalStopsWithStatusTwo) {
  EXPECT_EXIT(fatal(NILF, "No targets"), ::testing::ExitedWithCode(2),
              "^make: \\*\\*\\* No targets\\.  Stop\\.\n");
  makelevel = 2;
  EXPECT_EXIT(fatal(NILF, "%s", "No targets"), ::testing::ExitedWithCode(2),
              "^make\\[2\\]: \\*\\*\\* No targets\\.  Stop\\.\n");
  // makelevel is still 2 here, yet the expected text has no "[2]": the location takes the place of
  // the whole prefix.
  floc where{"sub.mk", 7};
  EXPECT_EXIT(fatal(&where, "missing separator"), ::testing::ExitedWithCode(2),
              "^sub\\.mk:7: \\*\\*\\* missing separator\\.  Stop\\.\n");
}

TEST_F(Messages, DirectoryMessages) {
  char dir[] = "/work/tree";
  struct {
    unsigned int level;
    bool known;
    int entering;
    int data_base;
    const char* expected;
  } cases[] = {
      {0, true, 1, 0, "make: Entering directory '/work/tree'\n"},
      {0, true, 0, 0, "make: Leaving directory '/work/tree'\n"},
      {0, false, 1, 0, "make: Entering an unknown directory\n"},
      {0, false, 0, 0, "make: Leaving an unknown directory\n"},
      {2, true, 1, 0, "make[2]: Entering directory '/work/tree'\n"},
      {2, true, 0, 0, "make[2]: Leaving directory '/work/tree'\n"},
      {1, false, 1, 0, "make[1]: Entering an unknown directory\n"},
      {1, false, 0, 0, "make[1]: Leaving an unknown directory\n"},
      {0, true, 1, 1, "# make: Entering directory '/work/tree'\n"},
      {3, false, 0, 1, "# make[3]: Leaving an unknown directory\n"},
  };
  for (auto& c : cases) {
    makelevel = c.level;
    starting_directory = c.known ? dir : nullptr;
    print_data_base_flag = c.data_base;
    ::testing::internal::CaptureStdout();
    // Called directly with print_directory_flag at 0, so neither the wording nor the result of 1
    // depends on that flag.
    EXPECT_EQ(log_working_directory(c.entering), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.expected);
  }
}

TEST_F(Messages, EnteringMessageOncePerRunWithoutGrouping) {
  char dir[] = "/w";
  starting_directory = dir;
  print_directory_flag = 1;
  // Zero means that nothing has been announced yet: the first message writes the entering line and
  // sets this to 1, the second finds it set, and the close writes the matching leaving line.
  stdio_traced = 0;
  ::testing::internal::CaptureStdout();
  message(0, "one");
  message(0, "two");
  output_close(nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "make: Entering directory '/w'\none\ntwo\nmake: Leaving directory '/w'\n");
  EXPECT_EQ(stdio_traced, 1u);

  // Nothing was entered, so nothing is left.
  stdio_traced = 0;
  print_directory_flag = 0;
  ::testing::internal::CaptureStdout();
  output_close(nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

struct db_case {
  int debug;
  std::vector<const char*> values;
  int level;
};

class DebugFlags : public ::testing::Test {
 protected:
  stringlist list{};
  // Lends the vector's pointers to the list without copying them, so VALUES must outlive the
  // decoding. An empty vector becomes a null db_flags, the state with no debug option given.
  void use(const std::vector<const char*>& values) {
    list.list = const_cast<const char**>(values.data());
    list.idx = static_cast<unsigned int>(values.size());
    list.max = list.idx;
    db_flags = values.empty() ? nullptr : &list;
  }
  // db_flags may point at the fixture's own list, which is about to be destroyed.
  void TearDown() override {
    db_flags = nullptr;
    db_level = 0;
    debug_flag = 0;
  }
};

// Words are recognised by their first letter in either case, and every level named here except
// "none" brings DBG_BASIC with it. "none" clears what came before: "basic", "n", "j" goes from
// basic to nothing to DBG_JOBS, and -d followed by "none" ends at 0.
TEST_F(DebugFlags, Levels) {
  const db_case cases[] = {
      {0, {"basic,jobs"}, DBG_BASIC | DBG_JOBS},
      {0, {"Verbose"}, DBG_BASIC | DBG_VERBOSE},
      {0, {"implicit"}, DBG_BASIC | DBG_IMPLICIT},
      {0, {"makefiles jobs"}, DBG_BASIC | DBG_MAKEFILES | DBG_JOBS},
      {0, {"all"}, DBG_ALL},
      {0, {"b,"}, DBG_BASIC},
      {0, {"basic", "n", "j"}, DBG_JOBS},  // values accumulate in order
      {1, {}, DBG_ALL},
      {1, {"none"}, 0},
      {0, {}, 0},
  };
  for (auto& c : cases) {
    db_level = 0;
    debug_flag = c.debug;
    use(c.values);
    decode_debug_flags();
    EXPECT_EQ(db_level, c.level) << (c.values.empty() ? "-d" : c.values[0]);
    // Without any level left, -d is not passed on.
    EXPECT_EQ(debug_flag != 0, c.debug && c.level != 0);
  }
}

TEST_F(DebugFlags, UnknownLetterIsFatal) {
  std::vector<const char*> x = {"x"};
  use(x);
  EXPECT_EXIT(decode_debug_flags(), ::testing::ExitedWithCode(2),
              "make: \\*\\*\\* unknown debug level 'x'\\.  Stop\\.");
  // One comma after a level is skipped; the second is then read as a level itself, and the error
  // quotes the rest of the text from there, ",j".
  std::vector<const char*> doubled = {"b,,j"};
  use(doubled);
  EXPECT_EXIT(decode_debug_flags(), ::testing::ExitedWithCode(2),
              "unknown debug level ',j'\\.  Stop\\.");
}

// A context collects messages in temporary files until it is dumped.
TEST_F(Messages, CollectedOutputIsShownAtTheDump) {
  // Must precede output_init, which sets syncout according to the mode; without syncout,
  // OUTPUT_SET would select no context.
  output_sync = SYNC_TARGET;
  output o;
  output_init(&o);
  // The temporary files are opened by the first message collected, not by output_init.
  EXPECT_EQ(o.out, -1);
  EXPECT_TRUE(o.syncout);

  OUTPUT_SET(&o);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  message(0, "first");
  error(NILF, "trouble");
  message(0, "second");
  std::string early_out = ::testing::internal::GetCapturedStdout();
  std::string early_err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(early_out, "");
  EXPECT_EQ(early_err, "");
  ASSERT_GE(o.out, 0);
  ASSERT_GE(o.err, 0);
  OUTPUT_UNSET();

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  output_dump(&o);
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  if (o.out == o.err) {
    // One file for both streams keeps the order they were written in.
    EXPECT_EQ(out, "first\nmake: trouble\nsecond\n");
    EXPECT_EQ(err, "");
  } else {
    EXPECT_EQ(out, "first\nsecond\n");
    EXPECT_EQ(err, "make: trouble\n");
  }

  // The dump emptied the files; with -w each dump is framed.
  char dir[] = "/d";
  starting_directory = dir;
  print_directory_flag = 1;
  ::testing::internal::CaptureStdout();
  output_dump(&o);  // nothing collected: no frame either
  // A context stays usable after a dump. Had the earlier text been left in the files, "first"
  // would show up again below.
  OUTPUT_SET(&o);
  message(0, "again");
  OUTPUT_UNSET();
  // Closing dumps what is still collected, frames it and resets both descriptors to -1. The single
  // frame expected also proves that the empty dump before it printed none.
  output_close(&o);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "make: Entering directory '/d'\nagain\nmake: Leaving directory '/d'\n");
  EXPECT_EQ(o.out, -1);
  EXPECT_EQ(o.err, -1);
}

TEST_F(Messages, NoGroupingWritesStraightThrough) {
  output o;
  output_init(&o);  // mode none: nothing is collected
  EXPECT_FALSE(o.syncout);
  // With syncout off this stores a null context, which sends the message below directly to
  // standard output.
  OUTPUT_SET(&o);
  EXPECT_EQ(output_context, nullptr);
  ::testing::internal::CaptureStdout();
  message(0, "direct");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "direct\n");
  output_close(&o);
}

TEST(CloseStdout, FailedWriteEndsWithStatusTwo) {
  if (case_blind_names) GTEST_SKIP() << "needs a full device";
  program = "make";
  // Full buffering keeps "lost" in memory, so the write first fails inside close_stdout, where
  // errno still gives the cause. Status 3 marks a failed freopen and 0 a close_stdout that
  // returned, so neither can pass for the expected 2.
  EXPECT_EXIT(
      {
        if (!std::freopen("/dev/full", "w", stdout)) std::_Exit(3);
        std::setvbuf(stdout, nullptr, _IOFBF, 4096);
        std::fputs("lost", stdout);
        close_stdout();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(2),
      std::string("^make: write error: stdout: ") + std::strerror(ENOSPC) + "\n$");
  // Here the flush fails before close_stdout runs, leaving only the stream's error mark; the
  // message therefore ends without a system error text.
  EXPECT_EXIT(
      {
        if (!std::freopen("/dev/full", "w", stdout)) std::_Exit(3);
        std::fputs("lost\n", stdout);
        std::fflush(stdout);
        close_stdout();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(2), "^make: write error: stdout\n$");
  // The counterpart with a device that accepts the write: close_stdout has to return, and the
  // block's own _Exit supplies the 0.
  EXPECT_EXIT(
      {
        if (!std::freopen("/dev/null", "w", stdout)) std::_Exit(3);
        std::fputs("kept\n", stdout);
        close_stdout();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vorn
