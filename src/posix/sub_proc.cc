// The process layer on POSIX systems: children are started with posix_spawn
// (the program found along the child's own PATH), collected with waitpid.
// A blocking wait sleeps in poll on a self-pipe that the SIGCHLD handler and
// the fatal-signal handler write to, so an interrupt wakes it at once.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../sub_proc.h"
#include "child_signal.h"

extern char** environ;

namespace vorn {

void catch_child_signal(void (*handler)(int)) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  ::sigaction(SIGCHLD, &sa, nullptr);
}

namespace {

struct sub_process : proc_outcome {
  sub_process* volatile next;  // the registered chain, newest first
  pid_t pid;
  bool fake_exit;  // never started: reported by the next wait
  char failure[256];
};

// Read by the signal handlers: every change is a single pointer store.
sub_process* volatile proc_chain = nullptr;
unsigned int proc_count = 0;

int wake_pipe[2] = {-1, -1};
volatile sig_atomic_t pending_fatal = 0;
volatile sig_atomic_t orderly_fatal = 0;
struct timespec pending_since;

void wake_up() {
  if (wake_pipe[1] >= 0) {
    char c = 0;
    ssize_t r = ::write(wake_pipe[1], &c, 1);
    (void)r;  // a full pipe is awake enough
  }
}

// Set by the SIGCHLD handler: a child may have ended since the children
// were last asked.  Until the handler is in place, always assume so.
volatile sig_atomic_t child_may_have_ended = 1;

void child_handler(int) {
  int saved = errno;
  child_may_have_ended = 1;
  wake_up();
  errno = saved;
}

void drain_wake_pipe() {
  char buf[64];
  while (::read(wake_pipe[0], buf, sizeof buf) > 0) {
  }
}

void set_cloexec_nonblock(int fd) {
  ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// The self-pipe and the SIGCHLD handler, made once before the first child.
void init_layer() {
  if (wake_pipe[0] >= 0) return;
  if (::pipe(wake_pipe) != 0) {
    wake_pipe[0] = wake_pipe[1] = -1;
    return;
  }
  set_cloexec_nonblock(wake_pipe[0]);
  set_cloexec_nonblock(wake_pipe[1]);
  catch_child_signal(child_handler);
}

void link_record(sub_process* p) {
  p->next = proc_chain;
  proc_chain = p;
  ++proc_count;
}

void unlink_record(sub_process* p) {
  sub_process* volatile* pp = &proc_chain;
  while (*pp != nullptr && *pp != p) pp = &(*pp)->next;
  if (*pp == p) {
    *pp = p->next;
    --proc_count;
  }
}

sub_process* as_record(proc_handle h) {
  return (h == 0 || h == INVALID_PROC_HANDLE) ? nullptr : reinterpret_cast<sub_process*>(h);
}

const char* env_path(char** envp) {
  if (envp != nullptr) {
    for (char** e = envp; *e != nullptr; ++e)
      if (std::strncmp(*e, "PATH=", 5) == 0) return *e + 5;
    return nullptr;
  }
  return std::getenv("PATH");
}

// Is PATH an executable file?  *MISSING tells that it does not exist at
// all, which spares the caller asking again.
bool is_executable_file(const char* path, bool* missing) {
  struct stat st;
  if (::stat(path, &st) != 0) {
    *missing = errno == ENOENT;
    return false;
  }
  *missing = false;
  return S_ISREG(st.st_mode) && ::access(path, X_OK) == 0;
}

// Find NAME as execvp would, but along the child's PATH: the makefile may
// have exported a PATH of its own.  Empty result with *ERR set on failure.
std::string find_program(const char* name, char** envp, int* err) {
  if (std::strchr(name, '/') != nullptr) return name;
  const char* path = env_path(envp);
  if (path == nullptr) path = "/bin:/usr/bin";
  *err = ENOENT;
  std::string candidate;
  for (const char* p = path;; ++p) {
    const char* end = std::strchr(p, ':');
    if (end == nullptr) end = p + std::strlen(p);
    candidate.assign(p, static_cast<std::size_t>(end - p));
    if (candidate.empty()) candidate = ".";
    candidate += '/';
    candidate += name;
    bool missing;
    if (is_executable_file(candidate.c_str(), &missing)) return candidate;
    if (!missing && ::access(candidate.c_str(), F_OK) == 0 && errno != ENOENT) *err = EACCES;
    if (*end == '\0') break;
    p = end;
  }
  return {};
}

int spawn(pid_t* pid, const char* path, char** argv, char** envp, int outfd, int errfd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (outfd >= 0 && outfd != 1) posix_spawn_file_actions_adddup2(&actions, outfd, 1);
  if (errfd >= 0 && errfd != 2) posix_spawn_file_actions_adddup2(&actions, errfd, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  int r = ::posix_spawn(pid, path, &actions, &attr, argv, envp ? envp : environ);
  if (r == ENOEXEC) {
    // A script without a "#!" line: the shell reads it, as execvp would do.
    std::size_t n = 0;
    while (argv[n] != nullptr) ++n;
    char** sh_argv = static_cast<char**>(std::malloc((n + 2) * sizeof(char*)));
    if (sh_argv != nullptr) {
      sh_argv[0] = const_cast<char*>("/bin/sh");
      sh_argv[1] = const_cast<char*>(path);
      for (std::size_t i = 1; i <= n; ++i) sh_argv[i + 1] = argv[i];
      r = ::posix_spawn(pid, "/bin/sh", &actions, &attr, sh_argv, envp ? envp : environ);
      std::free(sh_argv);
    }
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return r;
}

sub_process* start(char** argv, char** envp, int outfd, int errfd) {
  init_layer();
  sub_process* p = static_cast<sub_process*>(std::calloc(1, sizeof(sub_process)));
  if (p == nullptr) return nullptr;
  int err = 0;
  std::string path = find_program(argv[0], envp, &err);
  if (!path.empty()) err = spawn(&p->pid, path.c_str(), argv, envp, outfd, errfd);
  if (err != 0) {
    // The shell's convention for a command that could not be run.
    p->fake_exit = true;
    p->exit_code = 127;
    p->last_err = err;
    p->lerrno = PROC_ERR_CREATE;
    std::snprintf(p->failure, sizeof p->failure, "%s: %s", argv[0], std::strerror(err));
  }
  link_record(p);
  return p;
}

void collect(sub_process* p, int status) {
  if (WIFSIGNALED(status)) {
    p->signal = WTERMSIG(status);
    p->core_dumped = WCOREDUMP(status) ? 1 : 0;
    p->exit_code = 0;
  } else {
    p->exit_code = WEXITSTATUS(status);
  }
}

}  // namespace

proc_handle process_easy(char** argv, char** envp, int outfd, int errfd) {
  sub_process* p = start(argv, envp, outfd, errfd);
  return p ? reinterpret_cast<proc_handle>(p) : INVALID_PROC_HANDLE;
}

namespace {

// A record whose start failed: it is reported as a finished child.
sub_process* take_fake_exit() {
  for (sub_process* p = proc_chain; p != nullptr; p = p->next)
    if (p->fake_exit) {
      unlink_record(p);
      return p;
    }
  return nullptr;
}

// A child that has ended, collected, or null when none has.
sub_process* take_ended_child() {
  for (sub_process* p = proc_chain; p != nullptr; p = p->next) {
    int ws = 0;
    pid_t r = ::waitpid(p->pid, &ws, WNOHANG);
    if (r == p->pid) {
      collect(p, ws);
    } else if (r < 0 && errno != EINTR) {
      // Someone else took it; it is gone all the same.
      p->last_err = errno;
      p->lerrno = PROC_ERR_SYSCALL;
      p->exit_code = 1;
    } else {
      continue;
    }
    unlink_record(p);
    return p;
  }
  return nullptr;
}

}  // namespace

proc_handle process_wait_for_any(int block, unsigned long* status) {
  *status = PROC_WAIT_TIMEOUT;
  for (;;) {
    if (pending_fatal != 0 && !orderly_fatal) {
      *status = PROC_WAIT_INTERRUPTED;
      return 0;
    }
    if (proc_chain == nullptr) return 0;

    if (sub_process* p = take_fake_exit()) {
      *status = 0;
      return reinterpret_cast<proc_handle>(p);
    }
    // The children are asked only after the handler said one may have
    // ended (without the self-pipe there is no handler: always).  Others
    // may have ended as well, so the next wait asks again.
    if (child_may_have_ended || wake_pipe[0] < 0) {
      child_may_have_ended = 0;
      if (sub_process* p = take_ended_child()) {
        child_may_have_ended = 1;
        *status = 0;
        return reinterpret_cast<proc_handle>(p);
      }
    }

    if (!block) return 0;
    if (wake_pipe[0] < 0) {
      // Without the self-pipe, poll the children now and then.
      ::poll(nullptr, 0, 10);
      continue;
    }
    // A child that ends from here on leaves a byte in the pipe.
    drain_wake_pipe();
    if (child_may_have_ended) continue;
    struct pollfd pfd = {wake_pipe[0], POLLIN, 0};
    if (::poll(&pfd, 1, -1) < 0 && errno != EINTR) {
      *status = PROC_WAIT_FAILED;
      return 0;
    }
  }
}

const proc_outcome* process_outcome(proc_handle h) {
  static constexpr proc_outcome no_record = {1, 0, EBADF, 0, 0};
  const sub_process* p = as_record(h);
  return p ? p : &no_record;
}

void process_cleanup(proc_handle h) {
  sub_process* p = as_record(h);
  if (p == nullptr) return;
  unlink_record(p);
  std::free(p);
}

int process_kill(proc_handle h, int sig) {
  sub_process* p = as_record(h);
  if (p == nullptr || p->fake_exit) return 0;
  p->signal = sig;
  return ::kill(p->pid, sig) == 0;
}

std::intptr_t process_id(proc_handle h) {
  sub_process* p = as_record(h);
  return p ? p->pid : h;
}

unsigned int process_used_slots() { return proc_count; }
unsigned int process_slot_limit() { return UINT_MAX; }

const char* process_error_text(long code) { return std::strerror(static_cast<int>(code)); }

const char* process_start_failure(proc_handle h) {
  sub_process* p = as_record(h);
  return (p && p->fake_exit) ? p->failure : nullptr;
}

int process_open_pipe(char** argv, int* readfd, proc_handle* h) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  sub_process* p = start(argv, nullptr, fds[1], -1);
  ::close(fds[1]);
  if (p == nullptr) {
    ::close(fds[0]);
    errno = ENOMEM;
    return -1;
  }
  *readfd = fds[0];
  *h = reinterpret_cast<proc_handle>(p);
  return 0;
}

long process_read_pipe(int fd, void* buf, std::size_t count) {
  for (;;) {
    if (pending_fatal != 0 && !orderly_fatal) {
      errno = EINTR;
      return -1;
    }
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
    const nfds_t n = wake_pipe[0] >= 0 ? 2 : 1;
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (fds[0].revents != 0) return static_cast<long>(::read(fd, buf, count));
    // Only a wake-up: a child ended, or the signal checked above came.
    drain_wake_pipe();
  }
}

long process_create_exclusive(const char* path, int* fd) {
  int f = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (f >= 0) {
    *fd = f;
    return 0;
  }
  return errno == EEXIST ? 1 : errno;
}

fatal_signal_disposition process_fatal_signal_arrived(int sig) {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  if (pending_fatal != 0 || orderly_fatal) {
    // One interrupt often arrives twice at once (from the terminal and from
    // a parent passing it on); only a repeated one after a pause insists.
    if (now.tv_sec - pending_since.tv_sec >= 2) return fatal_signal_disposition::emergency;
    wake_up();
    return fatal_signal_disposition::deferred;
  }
  pending_since = now;
  pending_fatal = sig;
  wake_up();
  return fatal_signal_disposition::deferred;
}

int process_take_fatal_signal() {
  if (pending_fatal == 0 || orderly_fatal) return 0;
  orderly_fatal = 1;
  return pending_fatal;
}

void process_default_signal(int sig) {
  // The handler stays: a second signal during the orderly path must still
  // end the children rather than kill us under them.
  (void)sig;
}

std::intptr_t process_main_thread(long* err) {
  *err = 0;
  return 0;
}

long process_suspend_thread(std::intptr_t) { return 0; }
void process_close_thread(std::intptr_t) {}

void process_kill_all_now() {
  for (sub_process* p = proc_chain; p != nullptr; p = p->next)
    if (!p->fake_exit) ::kill(p->pid, SIGKILL);
  for (sub_process* p = proc_chain; p != nullptr; p = p->next)
    if (!p->fake_exit) {
      int ws;
      while (::waitpid(p->pid, &ws, 0) < 0 && errno == EINTR) {
      }
    }
}

void process_end_all_jobs(bool) {}

}  // namespace vorn
