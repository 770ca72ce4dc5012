// The job-server pool on POSIX systems: a FIFO (mode 0600) in the temporary
// directory holding one byte per free token.  Every invocation opens it by
// name, read-write and non-blocking: taking a token is a one-byte read,
// returning one a one-byte write, and keeping the write side open means a
// read never sees end-of-file.  The descriptors are close-on-exec: nested
// invocations open the FIFO by the name in MAKEFLAGS, other children never
// see it.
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
#include <cstring>
#include <initializer_list>

#include "../jobserver.h"
#include "../os.h"
#include "../sub_proc.h"
#include "child_signal.h"

namespace vorn {

namespace {

int pool_fd = -1;
char pool_name[PATH_MAX];
// The creator removes the FIFO; a child of ours sharing this memory image
// before it execs must not.
pid_t creator_pid = 0;
long last_error = 0;

// Written by jobserver_signal so a fatal signal that arrives just before a
// wait still ends it.
int wake_pipe[2] = {-1, -1};

// A FIFO holds this much without blocking even when the system has shrunk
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

int open_pool(const char* name) {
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

}  // namespace

int create_jobserver_semaphore(int tokens) {
  if (tokens < 0 || static_cast<unsigned int>(tokens) >= pool_capacity) {
    last_error = EINVAL;
    return 0;
  }
  const char* dir = os_tmpdir();
  const std::size_t dl = std::strlen(dir);
  const char* sep = (dl > 0 && dir[dl - 1] == '/') ? "" : "/";

  // The process id makes the name unique; a stale FIFO of a process that
  // died with the same id is replaced.
  const long pid = static_cast<long>(::getpid());
  int n = std::snprintf(pool_name, sizeof pool_name, "%s%svorma_jobserver_%ld", dir, sep, pid);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof pool_name) {
    last_error = ENAMETOOLONG;
    pool_name[0] = '\0';
    return 0;
  }
  ::unlink(pool_name);
  if (::mkfifo(pool_name, 0600) != 0) {
    last_error = errno;
    pool_name[0] = '\0';
    return 0;
  }
  pool_fd = open_pool(pool_name);
  if (pool_fd < 0) {
    last_error = errno;
    ::unlink(pool_name);
    pool_name[0] = '\0';
    return 0;
  }
  creator_pid = ::getpid();

  char buf[256];
  std::memset(buf, '+', sizeof buf);
  for (int left = tokens; left > 0;) {
    const std::size_t want = static_cast<std::size_t>(left) < sizeof buf ? left : sizeof buf;
    const ssize_t w = ::write(pool_fd, buf, want);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      last_error = w < 0 ? errno : EAGAIN;
      free_jobserver_semaphore();
      return 0;
    }
    left -= static_cast<int>(w);
  }
  make_wake_pipe();
  return 1;
}

int open_jobserver_semaphore(const char* name) {
  if (std::strlen(name) >= sizeof pool_name) {
    last_error = ENAMETOOLONG;
    return 0;
  }
  const int fd = open_pool(name);
  if (fd < 0) {
    last_error = errno;
    return 0;
  }
  // Opening our own pool again keeps us its creator.
  if (pool_fd >= 0) ::close(pool_fd);
  if (std::strcmp(pool_name, name) != 0) {
    creator_pid = 0;
    std::strcpy(pool_name, name);
  }
  pool_fd = fd;
  make_wake_pipe();
  return 1;
}

void jobserver_emergency_remove() {
  if (creator_pid != 0 && creator_pid == ::getpid() && pool_name[0] != '\0') ::unlink(pool_name);
}

void free_jobserver_semaphore() {
  if (pool_fd >= 0) {
    ::close(pool_fd);
    pool_fd = -1;
  }
  jobserver_emergency_remove();
  creator_pid = 0;
  pool_name[0] = '\0';
  close_wake_pipe();
}

int acquire_jobserver_semaphore() {
  if (pool_fd < 0) return 0;
  char c;
  for (;;) {
    const ssize_t r = ::read(pool_fd, &c, 1);
    if (r == 1) return 1;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno != EAGAIN) last_error = errno;
    return 0;
  }
}

int release_jobserver_semaphore() {
  if (pool_fd < 0) {
    last_error = EBADF;
    return 0;
  }
  const char c = '+';
  for (;;) {
    const ssize_t w = ::write(pool_fd, &c, 1);
    if (w == 1) return 1;
    if (w < 0 && errno == EINTR) continue;
    last_error = w < 0 ? errno : EAGAIN;
    errno = static_cast<int>(last_error);
    return 0;
  }
}

int has_jobserver_semaphore() { return pool_fd >= 0; }

const char* get_jobserver_semaphore_name() { return pool_name; }

int wait_for_semaphore_or_child_process() {
  if (pool_fd < 0) {
    last_error = EBADF;
    return -1;
  }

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

    struct pollfd fds[2] = {{pool_fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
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
    // The FIFO is readable, but another invocation may have been quicker:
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
