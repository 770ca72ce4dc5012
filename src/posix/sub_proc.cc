// The process layer on POSIX systems: children are started with posix_spawn
// (the program found along the child's own PATH), collected with waitpid.
// A blocking wait sleeps in poll on a self-pipe that the SIGCHLD handler and
// the fatal-signal handler write to, so an interrupt wakes it at once.
//
// On Linux a job's child is started without waiting for its exec: posix_spawn
// holds the caller until the child has replaced its image, some hundred
// microseconds a start, and with many short jobs that wait alone decides how
// fast the build goes.  The child shares our memory until its exec, runs on a
// stack of its own and makes only raw system calls (no errno, no locks), so
// nothing it does can disturb us; what it reads stays ours until it is reaped.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#define VORN_EARLY_RETURN_START 1
#endif

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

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

struct start_image;

struct sub_process : proc_outcome {
  sub_process* volatile next;  // the registered chain, newest first
  pid_t pid;
  bool fake_exit;      // never started: reported by the next wait
  bool start_failed;   // FAILURE says why it never ran
  start_image* image;  // what a child started early reads until its exec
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
// Set while a wait sleeps in poll: only then must a child's end write to
// the self-pipe; at any other time the flag above is seen first.
volatile sig_atomic_t wait_sleeping = 0;

void child_handler(int) {
  int saved = errno;
  child_may_have_ended = 1;
  if (wait_sleeping) wake_up();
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

// The shell's convention for a command that could not be run.
void mark_start_failure(sub_process* p, const char* program, int err) {
  p->start_failed = true;
  p->exit_code = 127;
  p->last_err = err;
  p->lerrno = PROC_ERR_CREATE;
  std::snprintf(p->failure, sizeof p->failure, "%s: %s", program, std::strerror(err));
}

#ifdef VORN_EARLY_RETURN_START

// ---------------------------------------------------------------------------
// The early-return start.  Everything the child touches before its exec is in
// one start_image: a copy of the arguments, the shell's arguments for a
// script without "#!", the search path, and the error the child leaves when
// no exec succeeded.  The environment is the caller's, which keeps it until
// the record is released.

struct start_image {
  char** argv;
  char** sh_argv;  // "/bin/sh", the program found, argv[1]...
  char** envp;
  const char* search;  // the PATH to search, or null: argv[0] is a path
  std::size_t name_len;  // of argv[0], measured here: the child may not call strlen
  int outfd;
  int errfd;
  volatile int exec_error;
  void* stack;
};

constexpr std::size_t child_stack_size = 64 * 1024;
constexpr std::size_t guard_size = 4096;

// Stacks of children that have been reaped, for the next starts.
std::vector<void*> spare_stacks;
// Whether we run under valgrind, which ends a program that makes this kind
// of clone instead of failing the call; its preloaded core gives it away.
bool under_valgrind() {
  const char* preload = std::getenv("LD_PRELOAD");
  return preload != nullptr && std::strstr(preload, "vgpreload") != nullptr;
}

// Cleared when the system refuses the shared-memory start (a filter that
// does not know it): from then on every start waits.
bool early_start_works = !under_valgrind();

void* take_stack() {
  if (!spare_stacks.empty()) {
    void* s = spare_stacks.back();
    spare_stacks.pop_back();
    return s;
  }
  void* s = ::mmap(nullptr, child_stack_size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (s == MAP_FAILED) return nullptr;
  // A child that overran its stack must fault, not write over our heap.
  ::mprotect(s, guard_size, PROT_NONE);
  return s;
}

void release_image(start_image* im) {
  if (im == nullptr) return;
  if (im->stack != nullptr) spare_stacks.push_back(im->stack);
  std::free(im);
}

// One block: the image, both argument vectors and the argument strings.
start_image* make_image(char** argv, char** envp, int outfd, int errfd) {
  std::size_t n = 0, text = 0;
  for (; argv[n] != nullptr; ++n) text += std::strlen(argv[n]) + 1;
  const std::size_t vectors = (n + 1) + (n + 2);
  char* block = static_cast<char*>(
      std::malloc(sizeof(start_image) + vectors * sizeof(char*) + text));
  if (block == nullptr) return nullptr;
  start_image* im = new (block) start_image{};
  im->argv = reinterpret_cast<char**>(block + sizeof(start_image));
  im->sh_argv = im->argv + n + 1;
  char* strings = reinterpret_cast<char*>(im->sh_argv + n + 2);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t len = std::strlen(argv[i]) + 1;
    std::memcpy(strings, argv[i], len);
    im->argv[i] = strings;
    strings += len;
  }
  im->argv[n] = nullptr;
  im->sh_argv[0] = const_cast<char*>("/bin/sh");
  im->sh_argv[1] = im->argv[0];
  for (std::size_t i = 1; i <= n; ++i) im->sh_argv[i + 1] = im->argv[i];
  im->envp = envp;
  im->name_len = std::strlen(argv[0]);
  if (std::strchr(argv[0], '/') == nullptr) {
    im->search = env_path(envp);
    if (im->search == nullptr) im->search = "/bin:/usr/bin";
  }
  im->outfd = outfd;
  im->errfd = errfd;
  im->stack = take_stack();
  if (im->stack == nullptr) {
    std::free(block);
    return nullptr;
  }
  return im;
}

// The child's side.  It runs in our memory on its own stack, with our
// thread's data: only raw system calls, which leave errno alone, no library
// calls and no sanitizer checks.
#define CHILD_SIDE __attribute__((no_sanitize("address", "undefined")))

CHILD_SIDE inline long raw_call(long nr, long a = 0, long b = 0, long c = 0, long d = 0) {
  long r;
#if defined(__x86_64__)
  register long r10 __asm__("r10") = d;
  __asm__ volatile("syscall"
                   : "=a"(r)
                   : "0"(nr), "D"(a), "S"(b), "d"(c), "r"(r10)
                   : "rcx", "r11", "memory");
#else
  register long x8 __asm__("x8") = nr;
  register long x0 __asm__("x0") = a;
  register long x1 __asm__("x1") = b;
  register long x2 __asm__("x2") = c;
  register long x3 __asm__("x3") = d;
  __asm__ volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3) : "memory");
  r = x0;
#endif
  return r;
}

// The kernel's signal set is one word on these systems.
constexpr long kernel_sigset_size = 8;
constexpr int kernel_signal_count = 64;

// A handler of ours must never run in the child, which shares our memory:
// the caught signals go back to their default (the ignored ones stay
// ignored, as across any exec) before the mask opens.
CHILD_SIDE inline void reset_caught_signals() {
  for (int sig = 1; sig <= kernel_signal_count; ++sig) {
    unsigned long act[4] = {0, 0, 0, 0};  // handler, flags, restorer, mask
    if (raw_call(SYS_rt_sigaction, sig, 0, reinterpret_cast<long>(act), kernel_sigset_size) != 0)
      continue;
    if (act[0] == reinterpret_cast<unsigned long>(SIG_DFL) ||
        act[0] == reinterpret_cast<unsigned long>(SIG_IGN))
      continue;
    unsigned long dfl[4] = {0, 0, 0, 0};
    raw_call(SYS_rt_sigaction, sig, reinterpret_cast<long>(dfl), 0, kernel_sigset_size);
  }
}

// Exec FILE; a file the system cannot run is a script for the shell, as
// execvp has it.  Returns the error when nothing was run.
CHILD_SIDE inline long exec_file(start_image* im, char* file) {
  long r = raw_call(SYS_execve, reinterpret_cast<long>(file), reinterpret_cast<long>(im->argv),
                    reinterpret_cast<long>(im->envp));
  if (r == -ENOEXEC) {
    im->sh_argv[1] = file;
    r = raw_call(SYS_execve, reinterpret_cast<long>("/bin/sh"),
                 reinterpret_cast<long>(im->sh_argv), reinterpret_cast<long>(im->envp));
  }
  return -r;
}

// Try every directory of the search path in turn, as execvp does: a
// missing or unreadable candidate only moves on, and a search that found
// nothing but files it may not run says so.
CHILD_SIDE inline long exec_along_path(start_image* im) {
  const char* name = im->argv[0];
  if (im->search == nullptr) return exec_file(im, im->argv[0]);
  const std::size_t name_len = im->name_len;

  char candidate[PATH_MAX];
  bool denied = false;
  for (const char* p = im->search;;) {
    const char* end = p;
    while (*end != '\0' && *end != ':') ++end;
    std::size_t dir_len = static_cast<std::size_t>(end - p);
    const char* dir = dir_len == 0 ? "." : p;
    if (dir_len == 0) dir_len = 1;
    if (dir_len + 1 + name_len < sizeof candidate) {
      // Volatile stores: a loop the compiler turned into a memcpy call
      // would be a library call.
      volatile char* out = candidate;
      for (std::size_t i = 0; i < dir_len; ++i) *out++ = dir[i];
      *out++ = '/';
      for (std::size_t i = 0; i <= name_len; ++i) *out++ = name[i];
      const long err = exec_file(im, candidate);
      switch (err) {
        case EACCES:
          denied = true;
          break;
        case ENOENT:
        case ENOTDIR:
        case ESTALE:
        case ENODEV:
        case ETIMEDOUT:
        case ENAMETOOLONG:
        case ELOOP:
          break;
        default:
          return err;
      }
    }
    if (*end == '\0') break;
    p = end + 1;
  }
  return denied ? EACCES : ENOENT;
}

// FROM becomes TO as well (the two differ); 0 or the error.
CHILD_SIDE inline long move_fd(int from, int to) {
  const long r = raw_call(SYS_dup3, from, to, 0);
  return r < 0 ? -r : 0;
}

CHILD_SIDE int child_start(void* arg) {
  start_image* im = static_cast<start_image*>(arg);
  reset_caught_signals();
  long err = 0;
  if (im->outfd >= 0 && im->outfd != 1) err = move_fd(im->outfd, 1);
  if (err == 0 && im->errfd >= 0 && im->errfd != 2) err = move_fd(im->errfd, 2);
  if (err == 0) {
    unsigned long none = 0;
    raw_call(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&none), 0,
             kernel_sigset_size);
    err = exec_along_path(im);
  }
  im->exec_error = static_cast<int>(err);
  raw_call(SYS_exit_group, 127);
  return 127;
}

// Start the child of record P without waiting for its exec.  False when
// this way is not open (the caller waits for the exec instead); else
// *ERR is 0 or the error that kept the child from being made.
bool start_early(sub_process* p, char** argv, char** envp, int outfd, int errfd, int* err) {
  if (!early_start_works || envp == nullptr) return false;
  start_image* im = make_image(argv, envp, outfd, errfd);
  if (im == nullptr) return false;
  // The child starts with every signal blocked, so that none reaches it
  // before its handlers are reset.
  sigset_t all, orig;
  sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, &orig);
  char* top = static_cast<char*>(im->stack) + child_stack_size;
  const pid_t pid = ::clone(child_start, top, CLONE_VM | SIGCHLD, im);
  const int e = errno;
  ::sigprocmask(SIG_SETMASK, &orig, nullptr);
  if (pid < 0) {
    release_image(im);
    if (e == EINVAL || e == ENOSYS || e == EPERM) {
      early_start_works = false;
      return false;
    }
    *err = e;
    return true;
  }
  p->pid = pid;
  p->image = im;
  *err = 0;
  return true;
}

// The child of P is gone: its image is free again, and an exec that never
// happened is a start failure.
void finish_image(sub_process* p) {
  start_image* im = p->image;
  if (im == nullptr) return;
  p->image = nullptr;
  if (const int err = im->exec_error; err != 0) mark_start_failure(p, im->argv[0], err);
  release_image(im);
}

#else

bool start_early(sub_process*, char**, char**, int, int, int*) { return false; }
void finish_image(sub_process*) {}

#endif

sub_process* start(char** argv, char** envp, int outfd, int errfd) {
  init_layer();
  sub_process* p = static_cast<sub_process*>(std::calloc(1, sizeof(sub_process)));
  if (p == nullptr) return nullptr;
  int err = 0;
  if (!start_early(p, argv, envp, outfd, errfd, &err)) {
    std::string path = find_program(argv[0], envp, &err);
    if (!path.empty()) err = spawn(&p->pid, path.c_str(), argv, envp, outfd, errfd);
  }
  if (err != 0) {
    p->fake_exit = true;
    mark_start_failure(p, argv[0], err);
  }
  link_record(p);
  return p;
}

void collect(sub_process* p, int status) {
  finish_image(p);
  if (p->start_failed) return;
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

sub_process* find_started(pid_t pid) {
  for (sub_process* p = proc_chain; p != nullptr; p = p->next)
    if (!p->fake_exit && p->pid == pid) return p;
  return nullptr;
}

// With no child left to wait for, a registered one was collected by someone
// else; it is gone all the same.
sub_process* take_lost_child(int err) {
  for (sub_process* p = proc_chain; p != nullptr; p = p->next) {
    if (p->fake_exit) continue;
    finish_image(p);
    p->last_err = err;
    p->lerrno = PROC_ERR_SYSCALL;
    p->exit_code = 1;
    unlink_record(p);
    return p;
  }
  return nullptr;
}

// A child that has ended, collected, or null when none has.  One wait asks
// for any child, however many run; one we never registered (inherited from
// whoever started us) is collected and forgotten.
sub_process* take_ended_child() {
  for (;;) {
    int ws = 0;
    const pid_t r = ::waitpid(-1, &ws, WNOHANG);
    if (r > 0) {
      sub_process* p = find_started(r);
      if (p == nullptr) continue;
      collect(p, ws);
      unlink_record(p);
      return p;
    }
    if (r == 0) return nullptr;
    if (errno == EINTR) continue;
    return errno == ECHILD ? take_lost_child(errno) : nullptr;
  }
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
    wait_sleeping = 1;
    if (child_may_have_ended) {
      wait_sleeping = 0;
      continue;
    }
    struct pollfd pfd = {wake_pipe[0], POLLIN, 0};
    const int r = ::poll(&pfd, 1, -1);
    wait_sleeping = 0;
    if (r < 0 && errno != EINTR) {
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
  // An image still held belongs to a child never reaped, which may still
  // read it: it stays.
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
  return (p && p->start_failed) ? p->failure : nullptr;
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
