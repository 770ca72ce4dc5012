// The job-server pool on POSIX systems: a pipe or a FIFO holding one byte
// per free token.  Taking a token is a one-byte read, returning one a
// one-byte write.
//
// The pipe (the default) is passed on as "--jobserver-auth=R,W", the form
// every client on these systems reads.  Its two descriptors stay
// close-on-exec except while a recursive line's child is started, so only
// the invocations and tools that the makefile marks as joining inherit them.
// The FIFO (--jobserver-style=fifo) lives in the temporary directory and is
// passed on as "fifo:PATH"; clients open it by name.
//
// Either way this process reads and writes through a private descriptor of
// its own, open read-write and non-blocking: the pipe is opened again
// through /proc, so the shared descriptors keep the blocking mode other
// clients expect, and holding a write side means a read never sees
// end-of-file.
//
// A pipe we made that no child has been given yet is ours alone: nobody
// else can take a token or wait for one.  Until the first child is given
// its descriptors, its tokens are only counted here, and a job costs no
// read and no write; the count goes into the pipe just before that child
// starts, so from then on every client sees the pool as it stands.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "../jobserver.h"
#include "../os.h"
#include "../sub_proc.h"
#include "child_signal.h"

namespace vorn {

namespace {

// This process's ends of the pool: one read-write descriptor, or the shared
// pipe ends made non-blocking where /proc cannot open a private one.
int read_fd = -1;
int write_fd = -1;
// The pipe's descriptors that recursive children inherit.
int shared_fds[2] = {-1, -1};
// The FIFO's path (empty for a pipe).
char pool_name[PATH_MAX];
// What --jobserver-auth= says: "R,W" or "fifo:PATH".
char auth_text[PATH_MAX + 8];
// The creator removes the FIFO; a child of ours sharing this memory image
// before it execs must not.
pid_t creator_pid = 0;
long last_error = 0;

// The pipe no other process can reach, and its tokens while it is so.
bool pool_private = false;
unsigned int private_tokens = 0;

// Written by jobserver_signal so a fatal signal that arrives just before a
// wait still ends it.
int wake_pipe[2] = {-1, -1};

// A pipe holds this much without blocking even when the system has shrunk
// pipes to a single page.
constexpr unsigned int pool_capacity = 4096;

void make_wake_pipe() {
  if (wake_pipe[0] >= 0) return;
  if (::pipe(wake_pipe) != 0) {
    wake_pipe[0] = wake_pipe[1] = -1;
    return;
  }
  for (int fd : wake_pipe) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
}

void close_wake_pipe() {
  for (int& fd : wake_pipe)
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
    }
}

void drain_wake_pipe() {
  char buf[32];
  if (wake_pipe[0] >= 0)
    while (::read(wake_pipe[0], buf, sizeof buf) > 0) {
    }
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Close this process's descriptors of the pool; the shared ones too unless
// KEEP_SHARED.
void close_pool(bool keep_shared) {
  if (write_fd != read_fd) close_fd(write_fd);
  write_fd = -1;
  close_fd(read_fd);
  if (!keep_shared) {
    close_fd(shared_fds[0]);
    close_fd(shared_fds[1]);
  }
}

int open_fifo(const char* name) {
  int fd;
  do fd = ::open(name, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// This process's own ends of the pipe R,W: a new open of the pipe where
// /proc allows it, else the shared ends themselves, made non-blocking.
void open_private_ends(int r, int w) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", r);
  const int fd = open_fifo(path);
  if (fd >= 0) {
    read_fd = write_fd = fd;
    return;
  }
  for (int end : {r, w}) ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
  read_fd = r;
  write_fd = w;
}

// "R,W": two descriptor numbers and nothing else.
bool parse_fds(const char* text, int fds[2]) {
  for (int i = 0; i < 2; ++i) {
    if (*text < '0' || *text > '9') return false;
    long n = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
      n = n * 10 + (*text - '0');
      if (n > INT_MAX) return false;
    }
    fds[i] = static_cast<int>(n);
    if (*text != (i == 0 ? ',' : '\0')) return false;
    ++text;
  }
  return true;
}

// Whether R and W are open here as the two ends of one pipe.  A parent that
// did not pass them on leaves them closed, or their numbers taken by
// something else, which must never be read or written.
bool are_pipe_ends(int r, int w) {
  struct stat rs, ws;
  if (r == w || ::fstat(r, &rs) != 0 || ::fstat(w, &ws) != 0) return false;
  if (!S_ISFIFO(rs.st_mode) || rs.st_ino != ws.st_ino || rs.st_dev != ws.st_dev) return false;
  const int rmode = ::fcntl(r, F_GETFL) & O_ACCMODE;
  const int wmode = ::fcntl(w, F_GETFL) & O_ACCMODE;
  return rmode != O_WRONLY && wmode != O_RDONLY;
}

int create_pipe_pool() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  shared_fds[0] = fds[0];
  shared_fds[1] = fds[1];
  open_private_ends(fds[0], fds[1]);
  std::snprintf(auth_text, sizeof auth_text, "%d,%d", fds[0], fds[1]);
  return 0;
}

int create_fifo_pool() {
  const char* dir = os_tmpdir();
  const std::size_t dl = std::strlen(dir);
  const char* sep = (dl > 0 && dir[dl - 1] == '/') ? "" : "/";

  // The process id makes the name unique; a stale FIFO of a process that
  // died with the same id is replaced.
  const long pid = static_cast<long>(::getpid());
  int n = std::snprintf(pool_name, sizeof pool_name, "%s%svorma_jobserver_%ld", dir, sep, pid);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof pool_name) {
    pool_name[0] = '\0';
    errno = ENAMETOOLONG;
    return -1;
  }
  ::unlink(pool_name);
  if (::mkfifo(pool_name, 0600) != 0) {
    pool_name[0] = '\0';
    return -1;
  }
  read_fd = write_fd = open_fifo(pool_name);
  if (read_fd < 0) {
    const int e = errno;
    ::unlink(pool_name);
    pool_name[0] = '\0';
    errno = e;
    return -1;
  }
  creator_pid = ::getpid();
  std::snprintf(auth_text, sizeof auth_text, "fifo:%s", pool_name);
  return 0;
}

// Whether a child of ours has ended and waits to be collected; the wait
// leaves it to the reaper.
bool child_has_ended() {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    return errno == ECHILD;  // none left to wait for: let the reaper see
  return info.si_pid != 0;
}

void noop_handler(int) {}

// Put TOKENS tokens into the pool; false with last_error set when the pipe
// took fewer.
bool fill_pool(unsigned int tokens) {
  char buf[256];
  std::memset(buf, '+', sizeof buf);
  for (unsigned int left = tokens; left > 0;) {
    const std::size_t want = left < sizeof buf ? left : sizeof buf;
    const ssize_t w = ::write(write_fd, buf, want);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      last_error = w < 0 ? errno : EAGAIN;
      return false;
    }
    left -= static_cast<unsigned int>(w);
  }
  return true;
}

// Someone else is about to reach the pool: the counted tokens go into the
// pipe.  A pipe just made holds nothing, and no one else could take from it.
void make_pool_shared() {
  if (!pool_private) return;
  pool_private = false;
  const unsigned int tokens = private_tokens;
  private_tokens = 0;
  fill_pool(tokens);
}

}  // namespace

int jobserver_style_supported(const char* style) {
  return std::strcmp(style, "pipe") == 0 || std::strcmp(style, "fifo") == 0;
}

int create_jobserver_semaphore(int tokens, const char* style) {
  if (tokens < 0 || static_cast<unsigned int>(tokens) >= pool_capacity ||
      (style != nullptr && !jobserver_style_supported(style))) {
    last_error = EINVAL;
    return 0;
  }
  const bool fifo = style != nullptr && std::strcmp(style, "fifo") == 0;
  if ((fifo ? create_fifo_pool() : create_pipe_pool()) != 0) {
    last_error = errno;
    free_jobserver_semaphore();
    return 0;
  }

  // Anyone may open the FIFO by its name: only the pipe can start private.
  if (fifo) {
    if (!fill_pool(static_cast<unsigned int>(tokens))) {
      free_jobserver_semaphore();
      return 0;
    }
  } else {
    pool_private = true;
    private_tokens = static_cast<unsigned int>(tokens);
  }
  make_wake_pipe();
  return 1;
}

int open_jobserver_semaphore(const char* auth) {
  make_pool_shared();
  int fds[2];
  if (parse_fds(auth, fds)) {
    if (!are_pipe_ends(fds[0], fds[1])) return -1;
    // Opening our own pipe again (only tests do) keeps its ends.
    const bool ours = fds[0] == shared_fds[0] && fds[1] == shared_fds[1];
    if (ours)
      close_pool(true);
    else
      free_jobserver_semaphore();
    // Inherited open for us; our own children get them only when passed on.
    for (int fd : fds) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    shared_fds[0] = fds[0];
    shared_fds[1] = fds[1];
    open_private_ends(fds[0], fds[1]);
    std::snprintf(auth_text, sizeof auth_text, "%d,%d", fds[0], fds[1]);
    make_wake_pipe();
    return 1;
  }

  // "fifo:PATH"; a bare path is what earlier versions of this program
  // passed on.
  const char* name = std::strncmp(auth, "fifo:", 5) == 0 ? auth + 5 : auth;
  if (std::strlen(name) >= sizeof pool_name) {
    last_error = ENAMETOOLONG;
    return 0;
  }
  const int fd = open_fifo(name);
  if (fd < 0) {
    last_error = errno;
    return 0;
  }
  // Opening our own FIFO again keeps us its creator.
  const bool ours = std::strcmp(pool_name, name) == 0;
  if (ours) {
    close_pool(false);
  } else {
    creator_pid = 0;  // not ours to remove
    free_jobserver_semaphore();
    std::strcpy(pool_name, name);
  }
  read_fd = write_fd = fd;
  std::snprintf(auth_text, sizeof auth_text, "fifo:%s", pool_name);
  make_wake_pipe();
  return 1;
}

void jobserver_emergency_remove() {
  if (creator_pid != 0 && creator_pid == ::getpid() && pool_name[0] != '\0') ::unlink(pool_name);
}

void free_jobserver_semaphore() {
  pool_private = false;
  private_tokens = 0;
  close_pool(false);
  jobserver_emergency_remove();
  creator_pid = 0;
  pool_name[0] = '\0';
  auth_text[0] = '\0';
  close_wake_pipe();
}

void jobserver_pass_on(int on) {
  if (on) make_pool_shared();
  for (int fd : shared_fds)
    if (fd >= 0) {
      const int flags = ::fcntl(fd, F_GETFD);
      ::fcntl(fd, F_SETFD, on ? flags & ~FD_CLOEXEC : flags | FD_CLOEXEC);
    }
}

int acquire_jobserver_semaphore() {
  if (read_fd < 0) return 0;
  if (pool_private) {
    if (private_tokens == 0) return 0;
    --private_tokens;
    return 1;
  }
  char c;
  for (;;) {
    const ssize_t r = ::read(read_fd, &c, 1);
    if (r == 1) return 1;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno != EAGAIN) last_error = errno;
    return 0;
  }
}

int release_jobserver_semaphore() {
  if (write_fd < 0) {
    last_error = EBADF;
    return 0;
  }
  if (pool_private) {
    ++private_tokens;
    return 1;
  }
  const char c = '+';
  for (;;) {
    const ssize_t w = ::write(write_fd, &c, 1);
    if (w == 1) return 1;
    if (w < 0 && errno == EINTR) continue;
    last_error = w < 0 ? errno : EAGAIN;
    errno = static_cast<int>(last_error);
    return 0;
  }
}

int has_jobserver_semaphore() { return read_fd >= 0; }

const char* get_jobserver_semaphore_name() { return auth_text; }

int wait_for_semaphore_or_child_process() {
  if (read_fd < 0) {
    last_error = EBADF;
    return -1;
  }
  // A token at hand needs none of the set-up for a sleep.
  if (acquire_jobserver_semaphore()) return 1;

  // A handler must run for SIGCHLD to interrupt the sleep; the process
  // layer installs one before the first child, this is only a fallback.
  struct sigaction cur;
  if (::sigaction(SIGCHLD, nullptr, &cur) == 0 && cur.sa_handler == SIG_DFL &&
      !(cur.sa_flags & SA_SIGINFO))
    catch_child_signal(noop_handler);

  // With these blocked, a child that ends or a signal that arrives after
  // the checks below stays pending until ppoll unblocks them, and ends it.
  sigset_t block, orig;
  sigemptyset(&block);
  for (int sig : {SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&block, sig);
  ::sigprocmask(SIG_BLOCK, &block, &orig);

  int result;
  for (;;) {
    if (acquire_jobserver_semaphore()) {
      result = 1;
      break;
    }
    if (child_has_ended()) {
      result = 0;
      break;
    }

    // No one else gives tokens to a private pool; its pipe is not watched
    // (poll passes over a negative descriptor).
    struct pollfd fds[2] = {{pool_private ? -1 : read_fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
    const nfds_t nfds = wake_pipe[0] >= 0 ? 2 : 1;
    const int r = ::ppoll(fds, nfds, nullptr, &orig);
    if (r < 0) {
      if (errno == EINTR) {
        // A child ended or a fatal signal came: the caller looks.
        result = 0;
        break;
      }
      last_error = errno;
      result = -1;
      break;
    }
    if (nfds == 2 && (fds[1].revents & POLLIN)) {
      drain_wake_pipe();
      result = 0;
      break;
    }
    if (fds[0].revents & (POLLERR | POLLNVAL)) {
      last_error = EIO;
      result = -1;
      break;
    }
    // The pool is readable, but another invocation may have been quicker:
    // try again.
  }

  ::sigprocmask(SIG_SETMASK, &orig, nullptr);
  return result;
}

long jobserver_last_error() { return last_error; }

unsigned int jobserver_slot_limit() {
  const unsigned int procs = process_slot_limit();
  return procs < pool_capacity ? procs : pool_capacity;
}

void jobserver_signal() {
  if (wake_pipe[1] >= 0) {
    const int saved = errno;
    const char c = 0;
    const ssize_t r = ::write(wake_pipe[1], &c, 1);
    (void)r;  // a full pipe is awake enough
    errno = saved;
  }
}

void jobserver_set_child_handles(jobserver_child_handles_fn) {}

}  // namespace vorn
