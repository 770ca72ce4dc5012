#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug.h"
#include "filedef.h"
#include "job.h"
#include "jobserver.h"
#include "makeint.h"

namespace vorn {
namespace {

stringlist* list_of(std::initializer_list<const char*> names) {
  stringlist* sl = static_cast<stringlist*>(xmalloc(sizeof(stringlist)));
  sl->list = static_cast<const char**>(xmalloc((names.size() + 1) * sizeof(char*)));
  sl->idx = 0;
  for (const char* n : names) sl->list[sl->idx++] = xstrdup(n);
  sl->list[sl->idx] = nullptr;
  sl->max = sl->idx + 1;
  return sl;
}

void drop(stringlist*& sl) {
  if (sl == nullptr) return;
  for (unsigned int i = 0; i < sl->idx; ++i) std::free(const_cast<char*>(sl->list[i]));
  std::free(sl->list);
  std::free(sl);
  sl = nullptr;
}

// Tokens left in the pool; they are put back.
unsigned int pool_count() {
  unsigned int n = 0;
  while (acquire_jobserver_semaphore()) ++n;
  for (unsigned int i = 0; i < n; ++i) release_jobserver_semaphore();
  return n;
}

// The token counting reads driver and job state; every test starts as a
// top invocation with no job server and leaves it so.
class Jobserver : public ::testing::Test {
 protected:
  void SetUp() override {
    program = "make";
    makelevel = 0;
    db_level = 0;
    job_slots = 1;
    default_job_slots = 1;
    master_job_slots = 0;
    jobserver_tokens = 0;
    children = nullptr;
    for (int i = 0; i < 4; ++i) {
      files_[i].name = names_[i];
      jobs_[i].file = &files_[i];
    }
  }
  void TearDown() override {
    children = nullptr;
    jobserver_tokens = 0;
    if (has_jobserver_semaphore()) free_jobserver_semaphore();
    master_job_slots = 0;
    job_slots = 1;
    db_level = 0;
    drop(jobserver_auth);
    drop(jobserver_style);
  }

  // A top invocation with -jSLOTS.
  void start_master(unsigned int slots) {
    job_slots = slots;
    jobserver_master_setup();
    ASSERT_TRUE(has_jobserver_semaphore());
  }

  const char* names_[4] = {"a", "b", "c", "d"};
  file files_[4]{};
  child jobs_[4]{};
};

TEST_F(Jobserver, MasterPassesThePoolOn) {
  start_master(4);
  EXPECT_EQ(master_job_slots, 4u);
  EXPECT_EQ(job_slots, 4u);  // MAKEFLAGS says -j4 beside the pool
  ASSERT_NE(jobserver_auth, nullptr);
  ASSERT_EQ(jobserver_auth->idx, 1u);
  EXPECT_STREQ(jobserver_auth->list[0], get_jobserver_semaphore_name());
  EXPECT_EQ(pool_count(), 3u);
}

// Each job holds one token from new_job to free_child; the first runs on
// the free token, which never goes to the pool.
TEST_F(Jobserver, TokensTakenAndReturned) {
  start_master(4);
  children = &jobs_[0];  // someone runs, so waiting would be legitimate

  jobserver_acquire_token(&jobs_[0]);
  EXPECT_EQ(jobserver_tokens, 1u);
  EXPECT_EQ(pool_count(), 3u);
  for (int i = 1; i < 4; ++i) jobserver_acquire_token(&jobs_[i]);
  EXPECT_EQ(jobserver_tokens, 4u);
  EXPECT_EQ(pool_count(), 0u);

  for (int i = 3; i >= 1; --i) jobserver_release_token(&jobs_[i]);
  EXPECT_EQ(jobserver_tokens, 1u);
  EXPECT_EQ(pool_count(), 3u);
  jobserver_release_token(&jobs_[0]);
  EXPECT_EQ(jobserver_tokens, 0u);
  EXPECT_EQ(pool_count(), 3u);

  children = nullptr;
  ::testing::internal::CaptureStderr();
  clean_jobserver(EXIT_STATUS_OK);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(has_jobserver_semaphore());
  EXPECT_EQ(job_slots, default_job_slots);
  EXPECT_EQ(jobserver_auth, nullptr);
  EXPECT_EQ(master_job_slots, 4u);  // a restart creates the pool afresh from it
}

TEST_F(Jobserver, WithoutPoolOnlyCounts) {
  job_slots = 3;
  jobserver_acquire_token(&jobs_[0]);
  jobserver_acquire_token(&jobs_[1]);
  EXPECT_EQ(jobserver_tokens, 2u);
  jobserver_release_token(&jobs_[1]);
  jobserver_release_token(&jobs_[0]);
  EXPECT_EQ(jobserver_tokens, 0u);
}

TEST_F(Jobserver, FreeingWithoutTokenIsFatal) {
  EXPECT_EXIT(jobserver_release_token(&jobs_[2]), ::testing::ExitedWithCode(2),
              "INTERNAL: Freeing child .* \\(c\\) but no tokens left!");
}

// The checks at exit: a failing run gives back what it holds; otherwise a
// held token or one missing from the pool is reported.
TEST_F(Jobserver, ExitChecks) {
  struct {
    int status;
    unsigned int held;  // the free token included
    unsigned int lost;  // taken from the pool by someone and never returned
    const char* expected;
  } cases[] = {
      {EXIT_STATUS_OK, 0, 0, ""},
      {EXIT_STATUS_FAILED, 3, 0, ""},
      {EXIT_STATUS_FAILED, 1, 0, ""},
      {EXIT_STATUS_OK, 2, 0,
       "make: INTERNAL: Exiting with 2 jobserver tokens (should be 0)!\n"
       "make: INTERNAL: Exiting with 3 jobserver tokens available; should be 4!\n"},
      {EXIT_STATUS_QUESTION, 1, 0,
       "make: INTERNAL: Exiting with 1 jobserver tokens (should be 0)!\n"},
      {EXIT_STATUS_FAILED, 0, 1,
       "make: INTERNAL: Exiting with 3 jobserver tokens available; should be 4!\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "status " << c.status << " held " << c.held);
    start_master(4);
    // All but the free token of those held, and the lost ones, come from
    // the pool.
    const unsigned int taken = (c.held > 0 ? c.held - 1 : 0) + c.lost;
    for (unsigned int i = 0; i < taken; ++i) {
      ASSERT_TRUE(acquire_jobserver_semaphore());
    }
    jobserver_tokens = c.held;

    ::testing::internal::CaptureStderr();
    clean_jobserver(c.status);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected);
    EXPECT_FALSE(has_jobserver_semaphore());
    if (c.status == EXIT_STATUS_FAILED) {
      EXPECT_EQ(jobserver_tokens, 0u);
    }
    jobserver_tokens = 0;
    master_job_slots = 0;
  }
}

TEST_F(Jobserver, SlotsAreLimited) {
  const unsigned int limit = jobserver_slot_limit();
  db_level = DBG_JOBS;
  ::testing::internal::CaptureStdout();
  start_master(limit + 5);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Jobserver slots limited to " + std::to_string(limit) + "\n");
  EXPECT_EQ(master_job_slots, limit);
  db_level = 0;
  ::testing::internal::CaptureStderr();
  clean_jobserver(EXIT_STATUS_OK);  // the full pool counts right
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Whether NAME is how MAKEFLAGS names a pool of that style: the pipe's two
// descriptors, the FIFO's path, the semaphore's name.
bool names_pool(const std::string& name, const char* style) {
  if (style == nullptr) style = dos_paths ? "sem" : "pipe";
  if (std::strcmp(style, "pipe") == 0) {
    int r = -1, w = -1, used = 0;
    return std::sscanf(name.c_str(), "%d,%d%n", &r, &w, &used) == 2 &&
           static_cast<std::size_t>(used) == name.size() && r >= 0 && w >= 0 && r != w;
  }
  if (std::strcmp(style, "fifo") == 0)
    return name.rfind("fifo:/", 0) == 0 && name.find("/vorma_jobserver_") != std::string::npos;
  return name.rfind("vorma_semaphore_", 0) == 0;
}

// Each style's pool, as MAKEFLAGS names it.
TEST_F(Jobserver, StylesAndTheirNames) {
  const char* const styles_posix[] = {nullptr, "pipe", "fifo"};
  const char* const styles_w32[] = {nullptr, "sem"};
  auto run = [this](const auto& styles) {
    for (const char* style : styles) {
      if (style != nullptr) jobserver_style = list_of({style});
      start_master(3);
      EXPECT_TRUE(names_pool(get_jobserver_semaphore_name(), style))
          << get_jobserver_semaphore_name();
      EXPECT_EQ(pool_count(), 2u);
      TearDown();
    }
  };
  if (dos_paths)
    run(styles_w32);
  else
    run(styles_posix);
  EXPECT_FALSE(jobserver_style_supported(dos_paths ? "fifo" : "sem"));
}

// A nested invocation joins the pool named in MAKEFLAGS, whatever -jN came
// with it; only a -jN of its own command line makes it leave.
TEST_F(Jobserver, ClientSetup) {
  struct {
    unsigned int job_slots;
    int on_command_line;
    bool joins;
    const char* warning;
  } cases[] = {
      {8, 0, true, ""},  // "-j8 --jobserver-auth=..."
      {0, 0, true, ""},  // "-j --jobserver-auth=...", as older parents say
      {0, 1, true, ""},  // a plain -j asks for no limit of its own
      {2, 1, false, "make[1]: warning: -jN forced in submake: disabling jobserver mode.\n"},
  };
  for (auto& c : cases) {
    start_master(3);
    std::string name = get_jobserver_semaphore_name();
    master_job_slots = 0;
    drop(jobserver_auth);
    jobserver_auth = list_of({name.c_str()});
    job_slots = c.job_slots;
    job_slots_on_command_line = c.on_command_line;
    makelevel = 1;

    ::testing::internal::CaptureStderr();
    jobserver_client_setup();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.warning);
    makelevel = 0;
    job_slots_on_command_line = 0;
    EXPECT_EQ(has_jobserver_semaphore() != 0, c.joins);
    EXPECT_EQ(jobserver_auth != nullptr, c.joins);
    EXPECT_EQ(job_slots, c.job_slots);
    if (c.joins) {
      EXPECT_EQ(pool_count(), 2u);
      jobserver_master_setup();  // a client makes no pool of its own
      EXPECT_EQ(get_jobserver_semaphore_name(), name);
      EXPECT_EQ(master_job_slots, 0u);
    }
    TearDown();
  }
}

TEST_F(Jobserver, ClientSetupFailures) {
  jobserver_auth = list_of({dos_paths ? "no-such-pool" : "fifo:no-such-pool"});
  EXPECT_EXIT(jobserver_client_setup(), ::testing::ExitedWithCode(2),
              "internal error: unable to open jobserver semaphore '.*no-such-pool': \\(Error ");
  TearDown();
  jobserver_style = list_of({"smoke"});
  EXPECT_EXIT(jobserver_client_setup(), ::testing::ExitedWithCode(2),
              "unknown jobserver auth style 'smoke'\\.  Stop\\.");
}

#ifndef _WIN32
// Descriptors R,W in MAKEFLAGS that are not the two ends of one pipe here
// (the parent did not pass them on, or their numbers were reused) are
// never read or written: a warning, and one job at a time.
TEST_F(Jobserver, DescriptorsNotPassedOn) {
  int p1[2], p2[2];
  ASSERT_EQ(::pipe(p1), 0);
  ASSERT_EQ(::pipe(p2), 0);
  const int file = ::open("/dev/null", O_RDWR);
  ASSERT_GE(file, 0);
  auto pair = [](int r, int w) { return std::to_string(r) + "," + std::to_string(w); };
  const std::string bad[] = {"1000,1001", pair(p1[0], p2[1]), pair(p1[1], p1[0]),
                             pair(file, file), pair(p1[0], p1[0])};
  for (const std::string& auth : bad) {
    SCOPED_TRACE(auth);
    jobserver_auth = list_of({auth.c_str()});
    job_slots = 4;
    makelevel = 1;
    ::testing::internal::CaptureStderr();
    jobserver_client_setup();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "make[1]: warning: job server unavailable (descriptors " + auth +
                  " not passed on): using -j1.  Add '+' to the parent's recipe line.\n");
    makelevel = 0;
    EXPECT_FALSE(has_jobserver_semaphore());
    EXPECT_EQ(jobserver_auth, nullptr);
    EXPECT_EQ(job_slots, 1u);
  }
  // Nothing was written to them.
  struct pollfd readable = {p1[0], POLLIN, 0};
  EXPECT_EQ(::poll(&readable, 1, 0), 0);

  // The real thing: joined, and passed on only when asked.
  EXPECT_EQ(::write(p1[1], "++", 2), 2);
  jobserver_auth = list_of({pair(p1[0], p1[1]).c_str()});
  jobserver_client_setup();
  ASSERT_TRUE(has_jobserver_semaphore());
  EXPECT_EQ(pool_count(), 2u);
  // Other clients keep the blocking reads they expect.
  EXPECT_EQ(::fcntl(p1[0], F_GETFL) & O_NONBLOCK, 0);
  for (int on : {1, 0}) {
    jobserver_pass_on(on);
    for (int fd : p1) EXPECT_EQ((::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0, on == 1) << on;
  }
  free_jobserver_semaphore();  // closes p1's ends, now ours
  EXPECT_EQ(::fcntl(p1[0], F_GETFD), -1);
  for (int fd : {p2[0], p2[1], file}) ::close(fd);
}
#endif

// The wait takes a token that is there, and returns at once when no child
// can end instead of sleeping for ever.
TEST_F(Jobserver, WaitForTokenOrChild) {
  start_master(2);
  EXPECT_EQ(wait_for_semaphore_or_child_process(), 1);
  EXPECT_EQ(pool_count(), 0u);
  EXPECT_EQ(wait_for_semaphore_or_child_process(), 0);
  EXPECT_TRUE(release_jobserver_semaphore());
}

// An interrupted nested invocation must not take tokens with it.
TEST_F(Jobserver, InterruptGivesEverythingBack) {
  start_master(3);
  master_job_slots = 0;  // as a client of that pool
  ASSERT_TRUE(acquire_jobserver_semaphore());
  ASSERT_TRUE(acquire_jobserver_semaphore());
  jobserver_tokens = 3;
  jobserver_release_all_tokens();
  EXPECT_EQ(jobserver_tokens, 0u);
  ASSERT_TRUE(has_jobserver_semaphore());
  EXPECT_EQ(pool_count(), 2u);
}

}  // namespace
}  // namespace vorn
