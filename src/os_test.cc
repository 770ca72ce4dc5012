/*
 * Exercises the operating-system services against the real system and checks results by reading
 * back sizes, names, contents and errno. Tests that need named files build them in a ScratchDir,
 * which cleans up when it goes out of scope. Code that faults, raises signals or swaps the console
 * runs inside EXPECT_EXIT, in a child process whose exit status and error text are the result, so
 * the test program itself keeps its handlers and console. Expectations that differ by platform
 * hang on dos_paths or _WIN32. The working directory is shared by the whole process, so a test
 * that changes it has to change it back.
 */
#include "os.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "debug.h"
#include "makeint.h"

// Creating and removing directories is no service of the core; the tests
// use the C library of the system they run on.
#ifdef _WIN32
# include <windows.h>
# include <direct.h>
# include "w32/wide.h"
static int make_dir(const std::string& p) { return _mkdir(p.c_str()); }
// Removes only an empty directory, so the files in it must be gone first.
static void remove_dir(const std::string& p) { _rmdir(p.c_str()); }
#else
# include <sys/stat.h>
# include <unistd.h>
static int make_dir(const std::string& p) { return mkdir(p.c_str(), 0700); }
static void remove_dir(const std::string& p) { rmdir(p.c_str()); }
#endif

namespace vorn {
namespace {

// A fresh directory under the temporary directory, removed with its files.
struct ScratchDir {
  std::string path;
  // Names relative to path that the destructor unlinks. A file made in the directory by other
  // means than add must be unlinked by the test, or the directory stays behind.
  std::set<std::string> files;
  // Borrows a unique name from os_tmpfile_named: the file is created, closed and unlinked, and a
  // directory is made under the same name.
  ScratchDir() {
    char* name = nullptr;
    std::FILE* f = os_tmpfile_named(&name, "vornosXXXXXX");
    EXPECT_NE(f, nullptr);
    std::fclose(f);
    path = name;
    std::free(name);
    // The file has to go before make_dir, which fails while the name is taken.
    os_unlink(path.c_str());
    // The unique name is reused for the directory.
    EXPECT_EQ(make_dir(path), 0);
  }
  // Returns the full name of the new file. Binary mode keeps the size equal to the text length on
  // Windows too, so "12345" gives 5 bytes. Adding a name twice rewrites the file and records it
  // once.
  std::string add(const std::string& name, const std::string& text) {
    std::string full = path + "/" + name;
    std::FILE* f = std::fopen(full.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
    files.insert(name);
    return full;
  }
  ~ScratchDir() {
    for (auto& f : files) os_unlink((path + "/" + f).c_str());
    remove_dir(path);
  }
};

TEST(OsFiles, StatAccessTouchAndUnlink) {
  ScratchDir d;
  std::string f = d.add("data.txt", "12345");

  file_status st;
  ASSERT_EQ(os_stat(f.c_str(), &st), 0);
  EXPECT_FALSE(st.is_dir);
  EXPECT_EQ(st.size, 5);
  ASSERT_EQ(os_stat(d.path.c_str(), &st), 0);
  EXPECT_TRUE(st.is_dir);
  ASSERT_EQ(os_stat((d.path + "/").c_str(), &st), 0);  // a trailing slash is fine
  EXPECT_TRUE(st.is_dir);

  // Cleared first, so that the ENOENT below can only come from this call.
  errno = 0;
  EXPECT_EQ(os_stat((d.path + "/missing").c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);

  EXPECT_EQ(os_access(f.c_str(), OS_F_OK), 0);
  EXPECT_EQ(os_access(f.c_str(), OS_R_OK | OS_W_OK), 0);
  EXPECT_EQ(os_access((d.path + "/missing").c_str(), OS_F_OK), -1);

  // Touching moves an old time up to now.
  std::int64_t now = os_time_now();
  ASSERT_EQ(os_stat(f.c_str(), &st), 0);
  EXPECT_EQ(os_touch_now(f.c_str()), 0);
  ASSERT_EQ(os_stat(f.c_str(), &st), 0);
  // Times are compared in whole seconds with one second of slack on both sides, because a file
  // system may stamp files from a coarser clock than os_time_now reads. With now at 1000, an mtime
  // of 999 still passes.
  EXPECT_GE(st.mtime, now - 1);
  EXPECT_LE(st.mtime, os_time_now() + 1);

  EXPECT_EQ(os_unlink(f.c_str()), 0);
  EXPECT_EQ(os_access(f.c_str(), OS_F_OK), -1);
  // Already unlinked above, so the destructor need not try again.
  d.files.erase("data.txt");
}

TEST(OsFiles, DirectoryStreamListsEveryEntry) {
  ScratchDir d;
  d.add("a.c", "");
  d.add("B.h", "");
  os_dir* dir = os_opendir(d.path.c_str());
  ASSERT_NE(dir, nullptr);
  // A set, because directory entries come in no fixed order. Each name is copied in, so nothing
  // depends on the pointer after the next os_readdir.
  std::set<std::string> seen;
  while (const char* name = os_readdir(dir)) seen.insert(name);
  os_closedir(dir);
  EXPECT_EQ(seen, (std::set<std::string>{".", "..", "a.c", "B.h"}));
  EXPECT_EQ(os_opendir((d.path + "/none").c_str()), nullptr);
}

TEST(OsFiles, WorkingDirectoryAndRealPath) {
  char cwd[PATH_MAX_LEN];
  ASSERT_NE(getcwd_fs(cwd, sizeof cwd), nullptr);
  EXPECT_TRUE(os_is_absolute(cwd));
  if (dos_paths) {
    EXPECT_EQ(std::strchr(cwd, '\\'), nullptr);  // separators are '/'
  }

  ScratchDir d;
  std::string f = d.add("real.txt", "");
  ASSERT_EQ(os_chdir(d.path.c_str()), 0);
  char here[PATH_MAX_LEN];
  ASSERT_NE(getcwd_fs(here, sizeof here), nullptr);
  char buf[PATH_MAX_LEN];
  const char* r = os_realpath("./real.txt", buf, sizeof buf);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(os_is_absolute(r));
  EXPECT_NE(std::strstr(r, "real.txt"), nullptr);
  EXPECT_EQ(os_realpath("./not-there", buf, sizeof buf), nullptr);
  // Room for three characters and the terminator. The resolved name cannot fit, and the call must
  // return null rather than a shortened name.
  char tiny[4];
  EXPECT_EQ(os_realpath("./real.txt", tiny, sizeof tiny), nullptr);
  // Must come before d is destroyed: Windows refuses to remove a directory that is some process's
  // working directory. Later tests also expect to start where this one did.
  EXPECT_EQ(os_chdir(cwd), 0);

  EXPECT_FALSE(os_is_absolute("rel/name"));
  EXPECT_TRUE(os_is_absolute("/abs"));
  // Drive letters and backslashes make a name absolute only with DOS paths; elsewhere both are
  // ordinary characters in a relative name.
  EXPECT_EQ(os_is_absolute("C:/x"), dos_paths);
  EXPECT_EQ(os_is_absolute("\\x"), dos_paths);
}

TEST(OsTemp, AnonymousFileReadsBackWhatWasWritten) {
  int fd = os_tmpfd();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(os_write(fd, "hello\n", 6), 6);
  EXPECT_EQ(os_lseek(fd, 0, SEEK_END), 6);
  // Reading starts at the current offset, which the seek above left at the end; without this the
  // read would return 0.
  EXPECT_EQ(os_lseek(fd, 0, SEEK_SET), 0);
  // Zeroed so that the 6 bytes read are followed by a terminator for the string comparison.
  char buf[16] = {};
  EXPECT_EQ(os_read(fd, buf, sizeof buf), 6);
  EXPECT_STREQ(buf, "hello\n");  // no line-ending translation

  EXPECT_EQ(os_ftruncate(fd, 0), 0);
  EXPECT_EQ(os_lseek(fd, 0, SEEK_END), 0);

  int other = os_tmpfd();
  ASSERT_GE(other, 0);
  int copy = os_dup(fd);
  ASSERT_GE(copy, 0);
  EXPECT_TRUE(os_same_stream(fd, copy));
  EXPECT_FALSE(os_same_stream(fd, other));
  EXPECT_FALSE(os_same_stream(fd, -1));
  os_close(copy);
  os_close(other);
  os_close(fd);
}

TEST(OsTemp, NamedFileIsNewAndPrivate) {
  char* a = nullptr;
  char* b = nullptr;
  std::FILE* fa = os_tmpfile_named(&a, "vornTtXXXXXX");
  std::FILE* fb = os_tmpfile_named(&b, "vornTtXXXXXX");
  ASSERT_NE(fa, nullptr);
  ASSERT_NE(fb, nullptr);
  EXPECT_STRNE(a, b);
  // A position of 0 means the name starts with the temporary directory, where a template without a
  // directory part belongs.
  EXPECT_EQ(std::string(a).find(os_tmpdir()), 0u);
  EXPECT_EQ(std::strstr(a, "XXXXXX"), nullptr);
  std::fputs("line\n", fa);
  // Closing flushes the stream; before that the size seen by os_stat could still be 0.
  std::fclose(fa);
  std::fclose(fb);

  file_status st;
  ASSERT_EQ(os_stat(a, &st), 0);
  EXPECT_EQ(st.size, 5);  // written untranslated
#ifndef _WIN32
  // The system's own stat is needed here, as file_status carries no permission bits.
  struct stat s;
  ASSERT_EQ(::stat(a, &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0600u);
#endif

  // A template with its own directory is used as it is.
  ScratchDir d;
  char* c = nullptr;
  std::FILE* fc = os_tmpfile_named(&c, (d.path + "/VqXXXXXX").c_str());
  ASSERT_NE(fc, nullptr);
  std::fclose(fc);
  EXPECT_EQ(std::string(c).rfind(d.path + "/Vq", 0), 0u);

  os_unlink(a);
  os_unlink(b);
  // The destructor of d does not know this file, so it must be unlinked before d goes out of
  // scope.
  os_unlink(c);
  std::free(a);
  std::free(b);
  std::free(c);
}

TEST(OsProcess, Basics) {
  EXPECT_GT(os_getpid(), 0);
  std::int64_t t = os_time_now();
  os_sleep_ms(20);
  EXPECT_GE(os_time_now(), t);
  EXPECT_NE(std::strstr(os_command_line(), "vorn_unittests"), nullptr);

  // A negative start value exposes a call that reports success without storing a load.
  double load = -1;
  bool known = os_load_average(&load);
  if (known) {
    EXPECT_GE(load, 0.0);
  }
  EXPECT_EQ(known, !dos_paths);
}

// The outer volatile keeps the compiler from assuming the pointer is null, the inner one from
// dropping the store, so the fault really happens at run time.
volatile int* volatile null_ptr = nullptr;

TEST(OsProcess, ExceptionReportAndStatus255) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers report the fault themselves";
#endif
  // The _Exit(0) is reached only if the store did not end the process, and then fails the expected
  // status of 255.
  EXPECT_EXIT(
      {
        os_install_exception_handler();
        *null_ptr = 1;
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(255),
#ifdef _WIN32
      "vorn_unittests.*: Interrupt/Exception caught \\(code = 0x"
#else
      // One "0x", then the address in sixteen digits.
      "vorn_unittests.*: Interrupt/Exception caught \\(code = 0xb, addr = 0x0{16}\\)"
#endif
  );
  // The same fault at the verbose level must give the long report. db_level is changed in the
  // child only.
  EXPECT_EXIT(
      {
        db_level = DBG_VERBOSE;
        os_install_exception_handler();
        *null_ptr = 1;
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(255),
      "Unhandled exception filter called from program .*vorn_unittests.*\nExceptionCode = ");
}

int last_signal = 0;
void note_signal(int sig) { last_signal = sig; }

TEST(OsProcess, FatalSignalHandlerKeepsIgnoredDispositions) {
  // Both dispositions are set before the install, which has to look at them: SIGTERM stays
  // ignored, SIGINT gets the handler. Status 10 means the ignored signal reached the handler, 11
  // that SIGINT did not.
  EXPECT_EXIT(
      {
        std::signal(SIGTERM, SIG_IGN);
        std::signal(SIGINT, SIG_DFL);
        os_install_fatal_signal_handlers(note_signal);
        std::raise(SIGTERM);  // still ignored
        if (last_signal != 0) std::_Exit(10);
        std::raise(SIGINT);
        std::_Exit(last_signal == SIGINT ? 0 : 11);
      },
      ::testing::ExitedWithCode(0), "");
}

#ifdef _WIN32
// The seam between the core's UTF-8 and the wide services (w32/wide.h).

TEST(WideNames, Utf8RoundTripsAndBadBytesBecomeReplacements) {
  for (const std::string n : {"été", "дом", "漢字", "🙂"}) EXPECT_EQ(to_utf8(to_wide(n)), n);
  EXPECT_EQ(to_wide("🙂").size(), 2u);  // a surrogate pair
  // The literal is split because b is a hexadecimal digit and would otherwise be read as part of
  // the \xff escape.
  EXPECT_EQ(to_wide("a\xff" "b"), std::wstring(L"a\xfffd" L"b"));
  EXPECT_EQ(to_wide(""), L"");
}

TEST(WideNames, OnlyLongNamesGetThePrefix) {
  const std::string deep(300, 'a');
  const std::wstring wdeep(300, L'a');
  EXPECT_EQ(wide_path("sub/x.c"), L"sub/x.c");
  EXPECT_EQ(wide_path("\\\\?\\C:\\x"), L"\\\\?\\C:\\x");
  // The prefix turns off the system's own path parsing, so the slashes must already be backslashes
  // in the result.
  EXPECT_EQ(wide_path(("C:/" + deep + "/b").c_str()), L"\\\\?\\C:\\" + wdeep + L"\\b");
  // Short once "." and ".." are gone: the full name as it is.
  EXPECT_EQ(wide_path(("C:/" + deep + "/../b").c_str()), L"C:\\b");
  EXPECT_EQ(wide_path(("//server/share/" + deep).c_str()), L"\\\\?\\UNC\\server\\share\\" + wdeep);
  // A relative name that is long only with the working directory before it.
  const std::wstring rel = wide_path((std::string(250, 'r') + "/x").c_str());
  EXPECT_EQ(rel.rfind(L"\\\\?\\", 0), 0u);
  // The name is 250 + 2 = 252 characters, below the limit of 260 by itself; its tail must survive
  // intact behind the prefix and the working directory.
  EXPECT_EQ(rel.substr(rel.size() - 252), std::wstring(250, L'r') + L"\\x");
}

TEST(WideNames, FileServicesTakeLongUtf8Names) {
  // Past 260 characters, in Cyrillic, which this test program's own
  // ANSI code page cannot even spell.
  const char* tmp = os_tmpdir();
  ASSERT_NE(tmp, nullptr);
  std::string dir = std::string(tmp) + "vorn-дом-" + std::to_string(os_getpid());
  std::vector<std::string> dirs;
  // The first round makes the base directory. The six others each add 50 characters, or 57 bytes
  // in UTF-8 since Cyrillic letters take two: 300 characters and 342 bytes in all, past the limit
  // by either count.
  for (int i = 0; i < 7; ++i) {
    if (i > 0) dir += "/каталог-" + std::to_string(i) + std::string(40, 'x');
    ASSERT_TRUE(CreateDirectoryW(wide_path(dir.c_str()).c_str(), nullptr) ||
                GetLastError() == ERROR_ALREADY_EXISTS) << dir;
    dirs.push_back(dir);
  }
  ASSERT_GT(dir.size(), 300u);
  const std::string file = dir + "/файл.txt";
  std::FILE* f = _wfopen(wide_path(file.c_str()).c_str(), L"wb");
  ASSERT_NE(f, nullptr);
  std::fputs("x", f);
  std::fclose(f);

  file_status st;
  ASSERT_EQ(os_stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.size, 1);
  EXPECT_FALSE(st.is_dir);
  EXPECT_EQ(os_access(file.c_str(), OS_R_OK), 0);
  EXPECT_EQ(os_touch_now(file.c_str()), 0);

  std::set<std::string> names;
  os_dir* d = os_opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  while (const char* n = os_readdir(d)) names.insert(n);
  os_closedir(d);
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "файл.txt"}));

  EXPECT_EQ(os_unlink(file.c_str()), 0);
  EXPECT_NE(os_stat(file.c_str(), &st), 0);
  EXPECT_EQ(errno, ENOENT);
  // Innermost first, because a directory must be empty to be removed.
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it)
    RemoveDirectoryW(wide_path(it->c_str()).c_str());
}

// Our own console, so that the test sees what a user's would; where the
// console refuses UTF-8, only the batch file's switch shows.
TEST(WideNames, ConsoleIsUtf8WhileRunningAndBatchFilesFollowIt) {
  // The batch file is checked while the console is still at 437, since installing the handlers may
  // switch it to UTF-8. Statuses 10 to 13 tell which step failed; having no usable console counts
  // as a pass.
  EXPECT_EXIT(
      {
        FreeConsole();
        // No console to be had here (Wine gives one without code pages).
        if (!AllocConsole() || GetConsoleOutputCP() == 0) std::_Exit(0);
        const bool takes_utf8 = SetConsoleOutputCP(CP_UTF8) && GetConsoleOutputCP() == CP_UTF8;
        SetConsoleOutputCP(437);
        SetConsoleCP(437);
        // A console in another code page: the batch file switches and back.
        const std::string other = os_batch_file("x\n");
        if (other.find("chcp 65001 >nul 2>nul\n(call )\nx\nset vorn_status=%errorlevel%\n"
                       "chcp 437 >nul 2>nul\nexit /b %vorn_status%\n") == std::string::npos)
          std::_Exit(10);
        os_install_fatal_signal_handlers(note_signal);
        const bool utf8 = GetConsoleOutputCP() == CP_UTF8 && GetConsoleCP() == CP_UTF8;
        if (utf8 != takes_utf8) std::_Exit(11);
        if (utf8 && os_batch_file("x\n") != "@echo off\nx\n") std::_Exit(12);
        os_release_terminal();
        std::_Exit(GetConsoleOutputCP() == 437 && GetConsoleCP() == 437 ? 0 : 13);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace vorn
