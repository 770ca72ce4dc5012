// The operating-system services of the core, on POSIX systems.
#include "../os.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "../commands.h"
#include "../debug.h"
#include "../makeint.h"

namespace vorn {

namespace {

void fill_status(const struct stat& s, file_status* st) {
  st->mtime = static_cast<std::int64_t>(s.st_mtim.tv_sec);
  st->mtime_ns = static_cast<long>(s.st_mtim.tv_nsec);
  st->ctime = static_cast<std::int64_t>(s.st_ctime);
  st->dev = static_cast<std::uint64_t>(s.st_dev);
  st->ino = static_cast<std::uint64_t>(s.st_ino);
  st->size = static_cast<std::int64_t>(s.st_size);
  st->is_dir = S_ISDIR(s.st_mode);
  st->is_regular = S_ISREG(s.st_mode);
  st->is_symlink = S_ISLNK(s.st_mode);
}

}  // namespace

// ---------------------------------------------------------------------------
// Files.

int os_stat(const char* path, file_status* st) {
  struct stat s;
  if (::stat(path, &s) != 0) return -1;
  fill_status(s, st);
  return 0;
}

int os_lstat(const char* path, file_status* st) {
  struct stat s;
  if (::lstat(path, &s) != 0) return -1;
  fill_status(s, st);
  return 0;
}

long os_readlink(const char* path, char* buf, std::size_t size) {
  if (size == 0) {
    errno = ERANGE;
    return -1;
  }
  ssize_t n = ::readlink(path, buf, size - 1);
  if (n < 0) return -1;
  buf[n] = '\0';
  return static_cast<long>(n);
}

int os_access(const char* path, int mode) {
  int m = 0;
  if (mode & OS_R_OK) m |= R_OK;
  if (mode & OS_W_OK) m |= W_OK;
  if (mode & OS_X_OK) m |= X_OK;
  return ::access(path, m ? m : F_OK);
}

int os_unlink(const char* path) { return ::unlink(path); }
int os_chdir(const char* path) { return ::chdir(path); }
int os_touch_now(const char* path) { return ::utimensat(AT_FDCWD, path, nullptr, 0); }

char* getcwd_fs(char* buf, int size) {
  if (size <= 0) {
    errno = EINVAL;
    return nullptr;
  }
  return ::getcwd(buf, static_cast<std::size_t>(size));
}

char* os_realpath(const char* path, char* buf, std::size_t size) {
  char* resolved = ::realpath(path, nullptr);
  if (resolved == nullptr) return nullptr;
  std::size_t len = std::strlen(resolved);
  if (len >= size) {
    std::free(resolved);
    errno = ENAMETOOLONG;
    return nullptr;
  }
  std::memcpy(buf, resolved, len + 1);
  std::free(resolved);
  return buf;
}

bool os_is_absolute(const char* name) { return name[0] == '/'; }

const char* os_user_home() {
  const struct passwd* pw = ::getpwuid(::getuid());
  return pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] != '\0' ? pw->pw_dir : nullptr;
}

// ---------------------------------------------------------------------------
// Directory streams.

struct os_dir {
  DIR* dir;
};

os_dir* os_opendir(const char* path) {
  DIR* d = ::opendir(path);
  if (d == nullptr) return nullptr;
  os_dir* od = static_cast<os_dir*>(xmalloc(sizeof(os_dir)));
  od->dir = d;
  return od;
}

const char* os_readdir(os_dir* dir) {
  struct dirent* e = ::readdir(dir->dir);
  return e ? e->d_name : nullptr;
}

void os_closedir(os_dir* dir) {
  if (dir == nullptr) return;
  ::closedir(dir->dir);
  std::free(dir);
}

// No volume here needs the FAT re-read rules.
int os_volume_kind(const char* path) { return 4; }

// ---------------------------------------------------------------------------
// Descriptors.

long os_read(int fd, void* buf, std::size_t count) { return static_cast<long>(::read(fd, buf, count)); }
long os_write(int fd, const void* buf, std::size_t count) {
  return static_cast<long>(::write(fd, buf, count));
}
std::int64_t os_lseek(int fd, std::int64_t offset, int whence) {
  return static_cast<std::int64_t>(::lseek(fd, static_cast<off_t>(offset), whence));
}
int os_close(int fd) { return ::close(fd); }
int os_dup(int fd) { return ::dup(fd); }
int os_fileno(std::FILE* f) { return ::fileno(f); }

bool os_same_stream(int fd1, int fd2) {
  struct stat s1, s2;
  if (fd1 < 0 || fd2 < 0) return false;
  if (fd1 == fd2) return true;
  if (::fstat(fd1, &s1) != 0 || ::fstat(fd2, &s2) != 0) return false;
  if ((s1.st_mode & S_IFMT) != (s2.st_mode & S_IFMT)) return false;
  return s1.st_dev == s2.st_dev && s1.st_ino == s2.st_ino && s1.st_rdev == s2.st_rdev;
}

int os_ftruncate(int fd, std::int64_t length) { return ::ftruncate(fd, static_cast<off_t>(length)); }

int os_open_append(const char* path, bool truncate) {
  return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0644);
}
int os_set_binary_mode(int) { return 0; }
void os_restore_mode(int, int) {}

// ---------------------------------------------------------------------------
// Temporary files.

const char* os_tmpdir() {
  const char* d = std::getenv("TMPDIR");
  return (d && *d) ? d : "/tmp";
}

namespace {

// The signals that end us other than by SIGINT and SIGTERM.
constexpr int lethal_signals[] = {SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGXCPU, SIGXFSZ};

// Every signal that ends us, the orderly ones included.
sigset_t fatal_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : lethal_signals) sigaddset(&set, sig);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

class fatal_signals_blocked {
 public:
  fatal_signals_blocked() {
    sigset_t set = fatal_signal_set();
    ::sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~fatal_signals_blocked() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
  fatal_signals_blocked(const fatal_signals_blocked&) = delete;
  fatal_signals_blocked& operator=(const fatal_signals_blocked&) = delete;

 private:
  sigset_t old_;
};

// DIR/NAME, or NAME alone when it already has a directory part.
char* tmp_template(const char* name) {
  if (std::strchr(name, '/')) return xstrdup(name);
  const char* dir = os_tmpdir();
  std::size_t dl = std::strlen(dir);
  bool sep = dl > 0 && dir[dl - 1] == '/';
  char* t = static_cast<char*>(xmalloc(dl + 1 + std::strlen(name) + 1));
  std::sprintf(t, "%s%s%s", dir, sep ? "" : "/", name);
  return t;
}

}  // namespace

int os_tmpfd() {
  // Close-on-exec: only children that are handed the file explicitly (as
  // their standard output) may keep it.
#ifdef O_TMPFILE
  // A file that never has a name cannot be left behind by a signal.
  int fd = ::open(os_tmpdir(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
#endif
  char* t = tmp_template("vormaXXXXXX");
  int fd2;
  {
    // Between creating and unlinking, the file has a name that no handler
    // knows; a signal must not end us there.
    fatal_signals_blocked guard;
    fd2 = ::mkostemp(t, O_CLOEXEC);
    if (fd2 >= 0) ::unlink(t);
  }
  int e = errno;
  std::free(t);
  errno = e;
  return fd2;
}

std::FILE* os_tmpfile_named(char** name, const char* template_) {
  char* t = tmp_template(template_);
  int fd = ::mkostemp(t, O_CLOEXEC);  // mode 0600
  if (fd < 0) {
    int e = errno;
    std::free(t);
    errno = e;
    return nullptr;
  }
  std::FILE* f = ::fdopen(fd, "w");
  if (f == nullptr) {
    int e = errno;
    ::close(fd);
    ::unlink(t);
    std::free(t);
    errno = e;
    return nullptr;
  }
  *name = t;
  return f;
}

// ---------------------------------------------------------------------------
// Process.

long os_getpid() { return static_cast<long>(::getpid()); }

void os_sleep_seconds(unsigned int seconds) { os_sleep_ms(seconds * 1000u); }

void os_sleep_ms(unsigned int ms) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(ms / 1000);
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  while (::nanosleep(&ts, &ts) == -1 && errno == EINTR) {
  }
}

std::int64_t os_time_now(long* ns) {
  // time() may read a coarse clock that lags the precise one by a tick; a
  // file dated from the precise clock would then look a second ahead.
  struct timespec ts;
  if (::clock_gettime(CLOCK_REALTIME, &ts) != 0) {
    ts.tv_sec = std::time(nullptr);
    ts.tv_nsec = 0;
  }
  if (ns != nullptr) *ns = static_cast<long>(ts.tv_nsec);
  return static_cast<std::int64_t>(ts.tv_sec);
}

void os_start_threads_quietly(const std::function<void()>& start) {
  // New threads start with the mask of the one that makes them.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  start();
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

std::size_t os_stack_size() {
  // An unlimited stack still meets other mappings somewhere.
  constexpr std::size_t cap = 256u << 20;
  struct rlimit rl;
  if (::getrlimit(RLIMIT_STACK, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > cap)
    return cap;
  return static_cast<std::size_t>(rl.rlim_cur);
}

bool os_load_average(double* load) {
  double l[1];
  if (::getloadavg(l, 1) != 1) return false;
  *load = l[0];
  return true;
}

namespace {

// The other signals that end us: a closed terminal or pipe (make -j4 | head),
// the quit key, a resource limit. We still die by them, as whoever started
// us expects, only not leaving the job-server FIFO, the output lock or the
// makefile copy in the temporary directory. Only unlink runs here, which is
// safe in a handler; each removal checks that this process made the file.
// Every fatal signal stays blocked while the handler runs: two jobs that
// hang up on us at once must not kill us half-way through the removals.

void lethal_signal_handler(int sig) {
  remove_temporary_files_now();
  os_die_by_signal(sig);
}

void install_handler(int sig, void (*handler)(int), int flags, const sigset_t& mask) {
  struct sigaction sa, old;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sa.sa_mask = mask;
  sa.sa_flags = flags;
  if (::sigaction(sig, &sa, &old) == 0 && old.sa_handler == SIG_IGN)
    ::sigaction(sig, &old, nullptr);  // whoever started us wants it ignored
}

}  // namespace

void os_die_by_signal(int sig) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  ::sigaction(sig, &sa, nullptr);
  ::raise(sig);
  // Blocked while its handler runs: unblocking delivers it.
  sigset_t self;
  sigemptyset(&self);
  sigaddset(&self, sig);
  ::sigprocmask(SIG_UNBLOCK, &self, nullptr);
}

// Nothing of the terminal is changed here.
void os_release_terminal() {}

void os_install_fatal_signal_handlers(void (*handler)(int)) {
  sigset_t none;
  sigemptyset(&none);
  for (int sig : {SIGINT, SIGTERM}) install_handler(sig, handler, SA_RESTART, none);
  // The orderly path must not start half-way through the removals either.
  sigset_t fatal = fatal_signal_set();
  for (int sig : lethal_signals) install_handler(sig, lethal_signal_handler, SA_RESTART, fatal);
}

namespace {

char* command_line = nullptr;

// The program name of the report: the first word of the command line.
const char* report_name(char* buf, std::size_t size) {
  const char* cl = os_command_line();
  std::size_t n = 0;
  while (cl[n] && cl[n] != ' ' && n + 1 < size) {
    buf[n] = cl[n];
    ++n;
  }
  buf[n] = '\0';
  return buf;
}

void write_stderr(const char* s, std::size_t len) {
  while (len > 0) {
    ssize_t n = ::write(2, s, len);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    s += n;
    len -= static_cast<std::size_t>(n);
  }
}

void runtime_exception_handler(int sig, siginfo_t* info, void*) {
  char name[256];
  char report[768];
  report_name(name, sizeof name);
  // Sixteen digits after the "0x", as Windows prints a pointer; the C
  // library's %p would add a second "0x".
  const unsigned long addr_bits =
      static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(info ? info->si_addr : nullptr));
  int n;
  if (ISDB(DBG_VERBOSE))
    n = std::snprintf(report, sizeof report,
                      "\nUnhandled exception filter called from program %s\n"
                      "ExceptionCode = %lx\nExceptionFlags = %lx\nExceptionAddress = 0x%016lx\n",
                      name, static_cast<unsigned long>(sig),
                      static_cast<unsigned long>(info ? info->si_code : 0), addr_bits);
  else
    n = std::snprintf(report, sizeof report,
                      "%s: Interrupt/Exception caught (code = 0x%lx, addr = 0x%016lx)\n", name,
                      static_cast<unsigned long>(sig), addr_bits);
  if (n > 0) write_stderr(report, std::min(static_cast<std::size_t>(n), sizeof report - 1));
  ::_exit(255);
}

}  // namespace

void os_install_exception_handler() {
  // The report cannot read /proc from inside the handler.
  os_command_line();

  // A stack of its own, so that a stack overflow can still be reported.
  static void* alt_stack = nullptr;
  if (alt_stack == nullptr) {
    std::size_t size = 64 * 1024;
    alt_stack = std::malloc(size);
    if (alt_stack) {
      stack_t ss;
      ss.ss_sp = alt_stack;
      ss.ss_size = size;
      ss.ss_flags = 0;
      ::sigaltstack(&ss, nullptr);
    }
  }

  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = runtime_exception_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    ::sigaction(sig, &sa, nullptr);
  }
}

// Batch files are for cmd.exe; the text is plain.
std::string os_batch_file(std::string_view commands) {
  std::string text = "@echo off\n";
  text += commands;
  return text;
}

const char* os_command_line() {
  if (command_line) return command_line;
  // The arguments as the kernel holds them, NUL-separated; joined by spaces.
  std::size_t cap = 4096, len = 0;
  char* buf = static_cast<char*>(xmalloc(cap));
  int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    for (;;) {
      if (len + 1 >= cap) buf = static_cast<char*>(xrealloc(buf, cap *= 2));
      ssize_t n = ::read(fd, buf + len, cap - len - 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      len += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
  while (len > 0 && buf[len - 1] == '\0') --len;
  for (std::size_t i = 0; i < len; ++i)
    if (buf[i] == '\0') buf[i] = ' ';
  buf[len] = '\0';
  command_line = buf;
  return command_line;
}

int os_execvp(const char* file, char* const argv[], char* const envp[]) {
  if (envp) return ::execvpe(file, argv, envp);
  return ::execvp(file, argv);
}

}  // namespace vorn
