// The services the portable core needs from the operating system.  The
// Windows layer (w32/) and the POSIX layer (posix/) implement them; nothing
// else includes a system header beyond the C and C++ standard libraries.
#ifndef VORN_OS_H
#define VORN_OS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace vorn {

// ---------------------------------------------------------------------------
// File status.

struct file_status {
  std::int64_t mtime = 0;  // seconds since the epoch
  long mtime_ns = 0;       // and the nanoseconds within that second
  std::int64_t ctime = 0;  // creation time on Windows, change time on Linux
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::int64_t size = 0;
  bool is_dir = false;
  bool is_regular = false;  // a plain file: no directory, device or pipe
  bool is_symlink = false;  // only from os_lstat
};

// 0 on success; -1 with errno set.
int os_stat(const char* path, file_status* st);
int os_lstat(const char* path, file_status* st);
// Target of a symbolic link into BUF (NUL-terminated); length or -1.
long os_readlink(const char* path, char* buf, std::size_t size);

// Access modes for os_access.
inline constexpr int OS_F_OK = 0;
inline constexpr int OS_X_OK = 1;
inline constexpr int OS_W_OK = 2;
inline constexpr int OS_R_OK = 4;
int os_access(const char* path, int mode);
int os_unlink(const char* path);
int os_chdir(const char* path);
// Set a file's modification and access times to now; 0 or -1 with errno.
int os_touch_now(const char* path);

// The working directory into BUF of SIZE bytes; BUF or null with errno set.
char* getcwd_fs(char* buf, int size);

// Resolve PATH to an absolute name without `.`, `..` or links, into BUF of
// SIZE bytes.  Null when the file does not exist or the name is too long.
char* os_realpath(const char* path, char* buf, std::size_t size);

// Is NAME an absolute file name on this build?
bool os_is_absolute(const char* name);

// The user's home directory as the system records it (the password
// database; the user profile on Windows), or null when there is none.
const char* os_user_home();

// ---------------------------------------------------------------------------
// Directory streams.

struct os_dir;
os_dir* os_opendir(const char* path);
// The next entry's name, or null at the end; "." and ".." are included.
const char* os_readdir(os_dir* dir);
void os_closedir(os_dir* dir);

// The file-system kind of the volume holding PATH: 1 FAT, 2 NTFS, 4 other.
int os_volume_kind(const char* path);

// ---------------------------------------------------------------------------
// Descriptors.

long os_read(int fd, void* buf, std::size_t count);
long os_write(int fd, const void* buf, std::size_t count);
std::int64_t os_lseek(int fd, std::int64_t offset, int whence);  // whence as SEEK_*
int os_close(int fd);
int os_dup(int fd);
int os_fileno(std::FILE* f);
// Whether two descriptors reach the same file or console.
bool os_same_stream(int fd1, int fd2);
int os_ftruncate(int fd, std::int64_t length);
// Open PATH for appending, creating it (mode 0644) or, with TRUNCATE,
// emptying it.  Every write lands whole at the end even when other
// processes append to the same file.  A descriptor, or -1 with errno set.
int os_open_append(const char* path, bool truncate);
// Switch a descriptor to binary (untranslated) mode and return the mode it
// had, for os_restore_mode; both do nothing where there is no text mode.
int os_set_binary_mode(int fd);
void os_restore_mode(int fd, int mode);

// ---------------------------------------------------------------------------
// Temporary files: TMPDIR, else /tmp on Linux; the Windows temporary
// directory on Windows.

const char* os_tmpdir();
// An anonymous temporary file, already unlinked where the system allows.
int os_tmpfd();
// A named temporary file created exclusively (mode 0600) from TEMPLATE,
// which ends in XXXXXX; a template without a directory part is put in the
// temporary directory.  The stream is open for writing, untranslated.  *NAME
// receives a copy of the name (release with free).  Null on failure with
// errno set.
std::FILE* os_tmpfile_named(char** name, const char* template_);

// ---------------------------------------------------------------------------
// Process.

long os_getpid();
void os_sleep_seconds(unsigned int seconds);
void os_sleep_ms(unsigned int ms);
// Seconds since the epoch, from the precise clock; the nanoseconds within
// that second go to *NS when it is given.
std::int64_t os_time_now(long* ns = nullptr);
// Load average over the last minute; false when unknown.
bool os_load_average(double* load);
// The size of the main thread's stack, in bytes.
std::size_t os_stack_size();
// Run START, which starts threads, so that the threads it starts take no
// signals: the handlers keep running on the calling thread only.
void os_start_threads_quietly(const std::function<void()>& start);

// Handlers for SIGINT and SIGTERM (and Ctrl-C on Windows).  On POSIX the
// other signals that end a process (SIGHUP, SIGPIPE, ...) still end it,
// after removing our temporary files.  A disposition that was "ignore" is
// kept.
void os_install_fatal_signal_handlers(void (*handler)(int));
// Ends the process by SIG with its default action, as a shell expects of a
// program a signal stopped (SIGTERM: status 143). Returns where the system
// has no such ending (Windows); the caller then exits with a status.
void os_die_by_signal(int sig);
// Give the terminal back what the program changed in it while it ran (the
// console's code pages on Windows).  Exit does it by itself; a path that
// ends the process without the exit handlers calls this first.
void os_release_terminal();
// Report unhandled processor exceptions and exit with status 255.
void os_install_exception_handler();

// The process's own command line as the system holds it (for reports).
const char* os_command_line();

// The text of a batch file for cmd.exe that runs COMMANDS (lines ending in
// a newline) without echoing them.  On Windows the file also makes cmd.exe
// read the commands as UTF-8, the makefiles' encoding.
std::string os_batch_file(std::string_view commands);

// Re-execute the program (restart) or replace the process with a command.
// Returns only on failure, with errno set.
int os_execvp(const char* file, char* const argv[], char* const envp[]);

// ---------------------------------------------------------------------------
// The process environment, kept in step with makefile variables (variable.cc).

// Rewrite a search-path list in place into the system's list form, with
// TO_DELIM between elements.  Linux lists already are in that form.
void os_convert_path_list(char* path, char to_delim);
// Put the text "NAME=VALUE" into the process environment.  The text must
// stay valid until a later call replaces the entry.
int os_putenv(char* entry);

// ---------------------------------------------------------------------------
// The driver (posix/driver.cc, w32/driver.cc).

// The process environment as it is now (putenv included), null-terminated;
// a restart hands it on.
char** os_environ();

}  // namespace vorn

#endif  // VORN_OS_H
