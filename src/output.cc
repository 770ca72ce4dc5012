// Messages of the program (prefixes, errors, fatal errors, directory
// messages, the debugging level) and the destinations they are written to:
// the console, or the temporary files of an output context that collects a
// job's output so it can be shown in one piece.
#include "output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug.h"
#include "makeint.h"
#include "os.h"
#include "outputsync.h"
#include "variable.h"

namespace vorn {

int db_level = 0;
unsigned int stdio_traced = 0;
output* output_context = nullptr;
int output_sync = SYNC_NONE;

namespace {

// The buffer every message is assembled in; it only grows.
struct fmtstring {
  char* buffer;
  std::size_t size;
  std::size_t len;
};
fmtstring fmtbuf = {nullptr, 0, 0};

// Once standard output is closed at exit nothing may be written to it.
bool stdout_closed = false;

// -1 until the first temporary file is needed; then whether standard output
// and standard error reach the same place, so one file keeps their order.
int combined_output = -1;

// The lock taken around every dump, shared with nested invocations; -1
// until the first temporary file is made, or when there is none.
std::intptr_t sync_handle = -1;

void fmt_reset() { fmtbuf.len = 0; }

void add_prefix(const floc* flocp, bool fatal_stars) {
  if (flocp && flocp->filenm)
    fmtconcat("%s:%lu: ", flocp->filenm, static_cast<unsigned long>(flocp->lineno));
  else if (makelevel == 0)
    fmtconcat("%s: ", program);
  else
    fmtconcat("%s[%u]: ", program, makelevel);
  if (fatal_stars) fmtconcat("%s", "*** ");
}

// Write all of LEN bytes at the end of FD, retrying interruptions; false
// when the file takes no more (its disk is full), leaving FD as it was.
bool append_to_fd(int fd, const char* msg, std::size_t len) {
  long end;
  while ((end = os_lseek(fd, 0, SEEK_END)) == -1 && errno == EINTR) {
  }
  const char* p = msg;
  while (len > 0) {
    long n = os_write(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (end >= 0) os_ftruncate(fd, end);
      return false;
    }
    p += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

bool has_content(int fd) { return fd >= 0 && os_lseek(fd, 0, SEEK_END) > 0; }

// Copy a temporary file to a stream.  The files are binary and the line
// endings must reach the console unchanged, so the stream is switched to
// binary mode for the copy.
void pump_from_tmp(int from, std::FILE* to) {
  static char buffer[8192];
  int to_fd = os_fileno(to);
  std::fflush(to);
  int prev_mode = os_set_binary_mode(to_fd);

  if (os_lseek(from, 0, SEEK_SET) == -1) std::perror("lseek()");
  for (;;) {
    long len;
    do len = os_read(from, buffer, sizeof buffer);
    while (len < 0 && errno == EINTR);
    if (len < 0) {
      std::perror("read()");
      break;
    }
    if (len == 0) break;
    if (std::fwrite(buffer, static_cast<std::size_t>(len), 1, to) != 1) std::perror("fwrite()");
  }

  // Data still buffered would be translated once the text mode is back.
  std::fflush(to);
  os_restore_mode(to_fd, prev_mode);
}

void truncate_fd(int fd) {
  while (os_lseek(fd, 0, SEEK_SET) == -1 && errno == EINTR) {
  }
  while (os_ftruncate(fd, 0) == -1 && errno == EINTR) {
  }
}

// Why the lock or the temporary files of a context could not be made in
// the temporary directory, until that is reported.
int tmpfile_errno = 0;

// On first use in the run: the lock, and whether one file can collect both
// streams. Without the lock grouping is off for the rest of the run, and
// the run stops once the message under way is out (report_tmpfile_failure).
void setup_sync_lock() {
  if (combined_output < 0) {
    sync_handle = create_mutex();
    if (sync_handle == -1) {
      tmpfile_errno = errno;
      output_sync = SYNC_NONE;
      combined_output = 0;
    } else {
      combined_output = os_same_stream(os_fileno(stdout), os_fileno(stderr)) ? 1 : 0;
      prepare_mutex_handle_string(sync_handle);
    }
  }
}

// Give the current context its temporary files. Without them the context
// writes to the console, so the message under way is still shown; the run
// stops after it.
void setup_tmpfile(output* out) {
  setup_sync_lock();
  if (tmpfile_errno == 0) {
    out->out = os_tmpfd();
    if (out->out >= 0 && !combined_output) out->err = os_tmpfd();
    if (out->out < 0 || (!combined_output && out->err < 0)) tmpfile_errno = errno;
  }
  if (tmpfile_errno != 0) {
    if (out->out >= 0) os_close(out->out);
    out->out = out->err = -1;
    out->syncout = 0;
    output_context = nullptr;
    return;
  }
  if (combined_output) out->err = out->out;
}

void report_tmpfile_failure() {
  if (tmpfile_errno == 0) return;
  errno = tmpfile_errno;
  tmpfile_errno = 0;
  pfatal_with_name("cannot create a temporary file for output-sync");
}

// output_start without the report, for a caller that writes first.
void start_output() {
  if (output_context && output_context->syncout && output_context->out < 0 &&
      output_context->err < 0)
    setup_tmpfile(output_context);
  // A nested invocation started by a line that collects nothing here (a
  // recursive line in modes line and target) must still share the lock
  // with its siblings, so it exists before the first child does.
  else if (output_sync != SYNC_NONE && combined_output < 0)
    setup_sync_lock();

  // Without per-job grouping the entering message comes once, before the
  // first output of the run.
  if ((output_sync == SYNC_NONE || output_sync == SYNC_RECURSE) && print_directory_flag &&
      !stdio_traced) {
    log_working_directory(1);
    stdio_traced = 1;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Assembling messages.

const char* vfmtconcat(const char* fmt, va_list args) {
  if (fmtbuf.size == 0) {
    fmtbuf.size = 200;
    fmtbuf.buffer = static_cast<char*>(xmalloc(fmtbuf.size));
    fmtbuf.buffer[0] = '\0';
  }

  // The list is consumed by the first attempt; keep a copy for the second.
  va_list again;
  va_copy(again, args);
  std::size_t unused = fmtbuf.size - fmtbuf.len;
  int tot = std::vsnprintf(fmtbuf.buffer + fmtbuf.len, unused, fmt, args);
  if (tot >= 0 && static_cast<std::size_t>(tot) >= unused) {
    fmtbuf.size += static_cast<std::size_t>(tot) * 2;
    fmtbuf.buffer = static_cast<char*>(xrealloc(fmtbuf.buffer, fmtbuf.size));
    unused = fmtbuf.size - fmtbuf.len;
    tot = std::vsnprintf(fmtbuf.buffer + fmtbuf.len, unused, fmt, again);
  }
  va_end(again);
  if (tot > 0) fmtbuf.len += static_cast<std::size_t>(tot);
  return fmtbuf.buffer;
}

const char* fmtconcat(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const char* res = vfmtconcat(fmt, args);
  va_end(args);
  return res;
}

// ---------------------------------------------------------------------------
// Messages.

void message(int prefix, const char* fmt, ...) {
  fmt_reset();
  if (prefix) add_prefix(NILF, false);
  va_list args;
  va_start(args, fmt);
  vfmtconcat(fmt, args);
  va_end(args);
  fmtconcat("%s", "\n");
  outputs(0, fmtbuf.buffer);
}

void error(const floc* flocp, const char* fmt, ...) {
  fmt_reset();
  add_prefix(flocp, false);
  va_list args;
  va_start(args, fmt);
  vfmtconcat(fmt, args);
  va_end(args);
  fmtconcat("%s", "\n");
  outputs(1, fmtbuf.buffer);
}

void fatal(const floc* flocp, const char* fmt, ...) {
  fmt_reset();
  add_prefix(flocp, true);
  va_list args;
  va_start(args, fmt);
  vfmtconcat(fmt, args);
  va_end(args);
  fmtconcat("%s", ".  Stop.\n");
  outputs(1, fmtbuf.buffer);
  die(EXIT_STATUS_FAILED);
}

void perror_with_name(const char* str, const char* name) {
  const char* err = std::strerror(errno);
  error(NILF, "%s%s: %s", str, name, err);
}

void pfatal_with_name(const char* name) {
  const char* err = std::strerror(errno);
  fatal(NILF, "%s: %s", name, err);
}

void out_of_memory() {
  // Assembling the message may itself need memory; a second failure on the
  // way writes the bare text instead.
  static bool reporting = false;
  if (reporting) {
    std::fputs("virtual memory exhausted\n", stderr);
    std::_Exit(EXIT_STATUS_FAILED);
  }
  reporting = true;
  fatal(NILF, "%s", "virtual memory exhausted");
}

// ---------------------------------------------------------------------------
// Writing.

void outputs(int is_err, const char* msg) {
  if (msg == nullptr || *msg == '\0') return;

  start_output();

  if (output_context && output_context->syncout) {
    // A message the temporary file cannot take goes to the console at once
    // rather than nowhere.
    int fd = is_err ? output_context->err : output_context->out;
    if (fd >= 0 && append_to_fd(fd, msg, std::strlen(msg))) return;
  }

  if (is_err || !stdout_closed) {
    std::FILE* f = is_err ? stderr : stdout;
    std::fputs(msg, f);
    std::fflush(f);
  }
  report_tmpfile_failure();
}

int log_working_directory(int entering) {
  if (stdout_closed) return 1;

  static char* buf = nullptr;
  static std::size_t len = 0;

  const char* fmt;
  if (makelevel == 0) {
    if (starting_directory == nullptr)
      fmt = entering ? "%s: Entering an unknown directory\n" : "%s: Leaving an unknown directory\n";
    else
      fmt = entering ? "%s: Entering directory '%s'\n" : "%s: Leaving directory '%s'\n";
  } else {
    if (starting_directory == nullptr)
      fmt = entering ? "%s[%u]: Entering an unknown directory\n"
                     : "%s[%u]: Leaving an unknown directory\n";
    else
      fmt = entering ? "%s[%u]: Entering directory '%s'\n" : "%s[%u]: Leaving directory '%s'\n";
  }

  std::size_t need = std::strlen(program) + std::strlen(fmt) + 24 +
                     (starting_directory ? std::strlen(starting_directory) : 0);
  if (need > len) {
    len = need;
    buf = static_cast<char*>(xrealloc(buf, len));
  }

  char* p = buf;
  std::size_t room = len;
  if (print_data_base_flag) {
    std::memcpy(p, "# ", 2);
    p += 2;
    room -= 2;
  }

  if (makelevel == 0) {
    if (starting_directory == nullptr)
      std::snprintf(p, room, fmt, program);
    else
      std::snprintf(p, room, fmt, program, starting_directory);
  } else if (starting_directory == nullptr) {
    std::snprintf(p, room, fmt, program, makelevel);
  } else {
    std::snprintf(p, room, fmt, program, makelevel, starting_directory);
  }

  std::fputs(buf, stdout);
  std::fflush(stdout);
  return 1;
}

void close_stdout() {
  bool prev_fail = std::ferror(stdout) != 0;
  stdout_closed = true;
  bool fclose_fail = std::fclose(stdout) != 0;
  int err = errno;

  if (prev_fail || fclose_fail) {
    // Whatever the run achieved, output that was lost makes it a failure.
    output_context = nullptr;
    if (fclose_fail)
      error(NILF, "write error: stdout: %s", std::strerror(err));
    else
      error(NILF, "%s", "write error: stdout");
    std::_Exit(EXIT_STATUS_FAILED);
  }
}

// ---------------------------------------------------------------------------
// The debugging level.

void decode_debug_flags() {
  if (debug_flag) db_level = DBG_ALL;

  if (db_flags) {
    for (unsigned int i = 0; i < db_flags->idx; ++i) {
      const char* p = db_flags->list[i];
      if (p == nullptr) p = "basic";
      // Only the first letter of each word counts.
      while (*p != '\0') {
        switch (*p) {
          case 'a':
          case 'A':
            db_level |= DBG_ALL;
            break;
          case 'b':
          case 'B':
            db_level |= DBG_BASIC;
            break;
          case 'i':
          case 'I':
            db_level |= DBG_BASIC | DBG_IMPLICIT;
            break;
          case 'j':
          case 'J':
            db_level |= DBG_JOBS;
            break;
          case 'm':
          case 'M':
            db_level |= DBG_BASIC | DBG_MAKEFILES;
            break;
          case 'n':
          case 'N':
            db_level = 0;
            break;
          case 'v':
          case 'V':
            db_level |= DBG_BASIC | DBG_VERBOSE;
            break;
          default:
            fatal(NILF, "unknown debug level '%s'", p);
        }
        while (*++p != '\0')
          if (*p == ',' || *p == ' ') {
            ++p;
            break;
          }
      }
    }
  }

  if (db_level)
    verify_flag = 1;
  else
    debug_flag = 0;
}

// ---------------------------------------------------------------------------
// Output destinations.

void output_init(output* out) {
  if (out) {
    out->out = out->err = -1;
    out->syncout = output_sync != SYNC_NONE;
    return;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 512);
  std::atexit(close_stdout);
}

void output_start() {
  start_output();
  report_tmpfile_failure();
}

void output_dump(output* out) {
  bool out_content = has_content(out->out);
  bool err_content = out->err != out->out && has_content(out->err);
  if (!out_content && !err_content) return;

  // Every invocation of the build writes its pieces under the one lock.
  bool locked = false;
  if (sync_handle != -1) {
    if (sync_mutex_lock(sync_handle) == -1)
      std::perror("fcntl()");
    else
      locked = true;
  }

  bool traced = false;
  if (print_directory_flag && output_sync != SYNC_RECURSE) traced = log_working_directory(1) != 0;

  if (out_content) pump_from_tmp(out->out, stdout);
  if (err_content) pump_from_tmp(out->err, stderr);

  if (traced) log_working_directory(0);

  if (locked && sync_mutex_unlock(sync_handle) == -1) std::perror("fcntl()");

  if (out->out >= 0) truncate_fd(out->out);
  if (out->err >= 0 && out->err != out->out) truncate_fd(out->err);
}

void output_close(output* out) {
  if (out == nullptr) {
    if (stdio_traced) log_working_directory(0);
    return;
  }
  output_dump(out);
  if (out->out >= 0) os_close(out->out);
  if (out->err >= 0 && out->err != out->out) os_close(out->err);
  output_init(out);
}

std::FILE* output_tmpfile(char** name, const char* template_) {
  return os_tmpfile_named(name, template_);
}

int record_sync_mutex(const char* str) { return sync_mutex_record(str); }

void prepare_mutex_handle_string(std::intptr_t handle) {
  char text[4096];
  sync_mutex_text(handle, text, sizeof text);
  if (sync_mutex != nullptr) {
    if (text[0] == '\0' || std::strcmp(sync_mutex->list[0], text) == 0) return;
    // The lock received had vanished and this one was made in its place:
    // nested invocations must share the new one, not look for the old.
    // The names received are private copies (the first replacement is one
    // too); each goes once, however often it is listed.
    char* replacement = xstrdup(text);
    for (unsigned int i = 0; i < sync_mutex->idx; ++i) {
      const char* old = sync_mutex->list[i];
      bool again = false;
      for (unsigned int j = 0; j < i && !again; ++j) again = sync_mutex->list[j] == old;
      if (!again) std::free(const_cast<char*>(old));
    }
    for (unsigned int i = 0; i < sync_mutex->idx; ++i) sync_mutex->list[i] = replacement;
    return;
  }
  stringlist* sl = static_cast<stringlist*>(xmalloc(sizeof(stringlist)));
  sl->list = static_cast<const char**>(xmalloc(2 * sizeof(char*)));
  sl->list[0] = xstrdup(text);
  sl->list[1] = nullptr;
  sl->idx = 1;
  sl->max = 2;
  sync_mutex = sl;
  // MAKEFLAGS is not rewritten here: while makefiles are read it holds what
  // they assigned (a $(shell) can come first), and the driver writes it
  // with the lock in it once they are read (output_sync_prepare).
}

void output_sync_prepare() {
  if (output_sync != SYNC_NONE) setup_sync_lock();
}

// ---------------------------------------------------------------------------
// Grouping a job's output.

void output_line_begin(output* out, int recursive) {
  out->syncout = output_sync != SYNC_NONE && (output_sync == SYNC_RECURSE || !recursive);
  // A nested invocation groups its own jobs: what this job collected so far
  // comes first, then the nested output as it happens.
  if (!out->syncout) output_dump(out);
  OUTPUT_SET(out);
}

void output_child_fds(output* out, int* outfd, int* errfd) {
  output_start();
  std::fflush(stdout);
  std::fflush(stderr);
  if (out != nullptr && out->syncout) {
    *outfd = out->out;
    *errfd = out->err;
  } else {
    *outfd = *errfd = -1;
  }
}

void output_line_end(output* out) {
  if (output_sync == SYNC_LINE) output_dump(out);
}

void output_sync_cleanup() {
  sync_mutex_close();
  sync_handle = -1;
}

}  // namespace vorn
