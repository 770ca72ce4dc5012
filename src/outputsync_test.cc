#include "outputsync.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "makeint.h"
#include "output.h"
#include "variable.h"

namespace vorn {
namespace {

// The lock is per build: any request by the process holding it returns at
// once, and the same lock is handed out again.
TEST(OutputLock, HeldLockIsGrantedAgain) {
  const std::intptr_t h = create_mutex();
  ASSERT_NE(h, -1);
  EXPECT_EQ(create_mutex(), h);
  EXPECT_EQ(sync_mutex_lock(h), 0);
  EXPECT_EQ(sync_mutex_lock(h), 0);
  EXPECT_EQ(sync_mutex_unlock(h), 0);

  char text[512];
  sync_mutex_text(h, text, sizeof text);
  if (dos_paths) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "0x%x", static_cast<unsigned int>(h & 0xFFFFFFFF));
    EXPECT_STREQ(text, expected);
  } else {
    EXPECT_EQ(text[0], '/');
  }
}

TEST(OutputLock, ReceivedText) {
  struct {
    const char* text;
    bool good;
  } cases_w32[] = {{"0x1a4", true}, {"1A4", true}, {"0x12zz", false}, {"", false}},
    cases_posix[] = {{"/some/lock", true}, {"relative", false}, {"", false}};
  // The lock in use stays the one named when the test ends.
  char in_use[512];
  sync_mutex_text(create_mutex(), in_use, sizeof in_use);
  auto run = [](const auto& cases) {
    for (auto& c : cases) {
      errno = 0;
      const int r = sync_mutex_record(c.text);
      EXPECT_EQ(r == 0, c.good) << c.text;
      if (!c.good) {
        EXPECT_EQ(errno, EINVAL) << c.text;
      }
    }
  };
  if (dos_paths)
    run(cases_w32);
  else
    run(cases_posix);
  EXPECT_EQ(sync_mutex_record(in_use), 0);
  char again[512];
  sync_mutex_text(create_mutex(), again, sizeof again);
  EXPECT_STREQ(again, in_use);
}

class Grouping : public ::testing::Test {
 protected:
  void SetUp() override {
    program = "make";
    makelevel = 0;
    print_directory_flag = 0;
    stdio_traced = 1;
    output_context = nullptr;
  }
  void TearDown() override {
    output_close(&o_);
    output_sync = SYNC_NONE;
    output_context = nullptr;
  }

  // One command line of a job that writes TEXT; returns what reached
  // standard output meanwhile.
  std::string line(const char* text, int recursive) {
    ::testing::internal::CaptureStdout();
    output_line_begin(&o_, recursive);
    int outfd, errfd;
    output_child_fds(&o_, &outfd, &errfd);
    EXPECT_EQ(outfd >= 0, o_.syncout != 0);
    EXPECT_EQ(errfd >= 0, o_.syncout != 0);
    outputs(0, text);
    output_line_end(&o_);
    OUTPUT_UNSET();
    return ::testing::internal::GetCapturedStdout();
  }

  output o_;
};

// What each mode shows when: a line's output after the line (line), the
// whole recipe at the end (target), and a recursive line's own output as it
// happens but only after what the job collected before it.
TEST_F(Grouping, LinesTargetsAndRecursion) {
  struct step {
    const char* text;
    int recursive;
    const char* shown;
  };
  struct {
    int mode;
    step steps[3];
    const char* at_end;
  } cases[] = {
      {SYNC_LINE, {{"1\n", 0, "1\n"}, {"2\n", 0, "2\n"}, {"3\n", 1, "3\n"}}, ""},
      {SYNC_TARGET, {{"1\n", 0, ""}, {"2\n", 0, ""}, {"3\n", 0, ""}}, "1\n2\n3\n"},
      {SYNC_TARGET, {{"1\n", 0, ""}, {"2\n", 1, "1\n2\n"}, {"3\n", 0, ""}}, "3\n"},
      {SYNC_RECURSE, {{"1\n", 0, ""}, {"2\n", 1, ""}, {"3\n", 0, ""}}, "1\n2\n3\n"},
      {SYNC_NONE, {{"1\n", 0, "1\n"}, {"2\n", 1, "2\n"}, {"3\n", 0, "3\n"}}, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode);
    output_sync = c.mode;
    output_init(&o_);
    for (const step& s : c.steps) EXPECT_EQ(line(s.text, s.recursive), s.shown) << s.text;
    ::testing::internal::CaptureStdout();
    output_dump(&o_);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.at_end);
    output_close(&o_);
  }
}

// The first collecting job makes the lock and names it for the nested
// invocations.
TEST_F(Grouping, LockIsPublishedOnFirstUse) {
  output_sync = SYNC_TARGET;
  output_init(&o_);
  line("x\n", 0);
  ASSERT_NE(sync_mutex, nullptr);
  ASSERT_EQ(sync_mutex->idx, 1u);
  char text[512];
  sync_mutex_text(create_mutex(), text, sizeof text);
  EXPECT_STREQ(sync_mutex->list[0], text);
  ::testing::internal::CaptureStdout();
  output_dump(&o_);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "x\n");
}

}  // namespace
}  // namespace vorn
