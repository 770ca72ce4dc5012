// The operating-system services of the core, on Windows.
#include "../os.h"

#include <windows.h>

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/utime.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <ctime>
#include <string>
#include <vector>

#include "../debug.h"
#include "../makeint.h"
#include "../sub_proc.h"
#include "console.h"
#include "wide.h"

namespace vorn {

namespace {

void fill_status(const struct _stat64& s, file_status* st) {
  st->mtime = static_cast<std::int64_t>(s.st_mtime);
  st->mtime_ns = 0;
  st->ctime = static_cast<std::int64_t>(s.st_ctime);
  st->dev = static_cast<std::uint64_t>(s.st_dev);
  st->ino = static_cast<std::uint64_t>(s.st_ino);
  st->size = static_cast<std::int64_t>(s.st_size);
  st->is_dir = (s.st_mode & _S_IFMT) == _S_IFDIR;
  st->is_regular = (s.st_mode & _S_IFMT) == _S_IFREG;
  st->is_symlink = false;
}

// What errno says for a failed file service.
int errno_for(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_PATHNAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NOT_READY:
      return ENOENT;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    default:
      return EACCES;
  }
}

// TEXT into BUF of SIZE bytes with its terminating zero; false when it
// does not fit.
bool copy_out(const std::string& text, char* buf, std::size_t size) {
  if (text.size() >= size) return false;
  text.copy(buf, text.size());
  buf[text.size()] = '\0';
  return true;
}

// A file time (100 ns steps since 1601) as seconds since the epoch and the
// nanoseconds within; false for a time before the epoch.
bool unix_time_of(const FILETIME& ft, std::int64_t* sec, long* ns) {
  constexpr std::uint64_t steps_per_second = 10000000;
  constexpr std::uint64_t epoch = 11644473600ull * steps_per_second;
  const std::uint64_t t =
      (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  if (t < epoch) return false;
  *sec = static_cast<std::int64_t>((t - epoch) / steps_per_second);
  *ns = static_cast<long>((t - epoch) % steps_per_second) * 100;
  return true;
}

// The status from the system's own record in one call: the runtime's stat
// costs as much again and keeps only whole seconds.  False when the system
// could not say; *ERR is then 0 when the runtime should be asked instead.
bool fill_from_attributes(const char* path, file_status* st, int* err) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  *err = 0;
  // The wide form, which also takes long names.
  if (!::GetFileAttributesExW(wide_path(path).c_str(), GetFileExInfoStandard, &data)) {
    const DWORD e = ::GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) *err = ENOENT;
    return false;
  }
  std::int64_t sec;
  long ns;
  if (!unix_time_of(data.ftLastWriteTime, &sec, &ns)) return false;
  st->mtime = sec;
  st->mtime_ns = ns;
  st->ctime = unix_time_of(data.ftCreationTime, &sec, &ns) ? sec : 0;
  // The drive number, as the runtime gives it.
  const char letter = static_cast<char>(path[0] | 0x20);
  const int drive = path[0] != '\0' && path[1] == ':' && letter >= 'a' && letter <= 'z'
                        ? letter - 'a'
                        : ::_getdrive() - 1;
  st->dev = drive >= 0 ? static_cast<std::uint64_t>(drive) : 0;
  st->ino = 0;
  st->size = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                       data.nFileSizeLow);
  st->is_dir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  st->is_regular = !st->is_dir && (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
  st->is_symlink = false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Files.

int os_stat(const char* path, file_status* st) {
  // The runtime refuses "dir/" although "dir" and the root "C:/" are fine:
  // trailing separators go, unless they are the root's.
  std::size_t len = std::strlen(path);
  std::size_t keep = len;
  std::size_t root = (len >= 2 && path[1] == ':') ? 3 : 1;
  while (keep > root && is_dirsep(path[keep - 1])) --keep;
  std::string trimmed;
  if (keep != len) {
    trimmed.assign(path, keep);
    path = trimmed.c_str();
  }

  // A bare drive "C:" names that drive's current directory, which the
  // runtime only finds as "C:.".
  char drive_dot[4] = {path[0], ':', '.', '\0'};
  if (keep == 2 && path[1] == ':') path = drive_dot;

  int err;
  if (fill_from_attributes(path, st, &err)) return 0;
  if (err != 0) {
    errno = err;
    return -1;
  }
  // Without the long-name prefix: the runtime's stat refuses the "?" in it.
  struct _stat64 s;
  if (::_wstat64(to_wide(path).c_str(), &s) != 0) return -1;
  fill_status(s, st);
  return 0;
}

// Symbolic links are not followed separately here (-L is disabled).
int os_lstat(const char* path, file_status* st) { return os_stat(path, st); }

long os_readlink(const char* path, char* buf, std::size_t size) {
  errno = EINVAL;
  return -1;
}

int os_access(const char* path, int mode) {
  // The runtime has no execute bit to test: an existing file will do.
  int m = 0;
  if (mode & OS_R_OK) m |= 4;
  if (mode & OS_W_OK) m |= 2;
  return ::_waccess(wide_path(path).c_str(), m);
}

int os_unlink(const char* path) { return ::_wunlink(wide_path(path).c_str()); }
// The working directory cannot take the long-name prefix.
int os_chdir(const char* path) { return ::_wchdir(to_wide(path).c_str()); }
int os_touch_now(const char* path) { return ::_wutime(wide_path(path).c_str(), nullptr); }

char* getcwd_fs(char* buf, int size) {
  if (size <= 0) {
    errno = EINVAL;
    return nullptr;
  }
  const DWORD need = ::GetCurrentDirectoryW(0, nullptr);
  std::wstring cwd(need, L'\0');
  const DWORD n = need == 0 ? 0 : ::GetCurrentDirectoryW(need, cwd.data());
  if (n == 0 || n >= need) {
    errno = ENOENT;
    return nullptr;
  }
  cwd.resize(n);
  if (!copy_out(to_utf8(cwd), buf, static_cast<std::size_t>(size))) {
    errno = ERANGE;
    return nullptr;
  }
  for (char* p = buf; *p; ++p)
    if (*p == '\\') *p = '/';
  return buf;
}

char* os_realpath(const char* path, char* buf, std::size_t size) {
  // Backslashes stay as the system returns them.
  std::wstring full;
  if (!full_name(to_wide(path), &full)) return nullptr;
  const std::string text = to_utf8(full);
  if (::GetFileAttributesW(wide_path(text.c_str()).c_str()) == INVALID_FILE_ATTRIBUTES) return nullptr;
  return copy_out(text, buf, size) ? buf : nullptr;
}

bool os_is_absolute(const char* name) {
  if (is_dirsep(name[0])) return true;
  return ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) &&
         name[1] == ':' && is_dirsep(name[2]);
}

const char* os_user_home() {
  // The system sets both for every user that logs on.
  const char* profile = std::getenv("USERPROFILE");
  if (profile != nullptr && profile[0] != '\0') return profile;
  static std::string home;
  const char* drive = std::getenv("HOMEDRIVE");
  const char* path = std::getenv("HOMEPATH");
  if (drive == nullptr || path == nullptr || path[0] == '\0') return nullptr;
  home = std::string(drive) + path;
  return home.c_str();
}

// ---------------------------------------------------------------------------
// Directory streams.

struct os_dir {
  HANDLE find = INVALID_HANDLE_VALUE;
  bool pending = false;  // data holds an entry not yet returned
  WIN32_FIND_DATAW data;
  std::string name;  // the entry last returned, in UTF-8
};

os_dir* os_opendir(const char* path) {
  std::string pattern(path[0] != '\0' ? path : ".");
  // "C:" lists the drive's current directory: "C:*", not its root.
  const bool bare_drive = path[0] != '\0' && path[1] == ':' && path[2] == '\0';
  pattern += (bare_drive || is_dirsep(pattern.back())) ? "*" : "\\*";

  os_dir* d = new os_dir;
  d->find = ::FindFirstFileW(wide_path(pattern.c_str()).c_str(), &d->data);
  if (d->find == INVALID_HANDLE_VALUE) {
    const DWORD e = ::GetLastError();
    delete d;
    errno = errno_for(e);
    return nullptr;
  }
  d->pending = true;
  return d;
}

const char* os_readdir(os_dir* dir) {
  if (dir->pending)
    dir->pending = false;
  else if (!::FindNextFileW(dir->find, &dir->data))
    return nullptr;
  dir->name = to_utf8(dir->data.cFileName);
  return dir->name.c_str();
}

void os_closedir(os_dir* dir) {
  if (dir == nullptr) return;
  ::FindClose(dir->find);
  delete dir;
}

int os_volume_kind(const char* path) {
  // Asked through a handle on the directory itself: the by-name query makes
  // some systems print a warning about the volume label on standard error.
  HANDLE h = ::CreateFileW(wide_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 4;
  wchar_t fs_name[MAX_PATH + 1];
  const BOOL ok = ::GetVolumeInformationByHandleW(h, nullptr, 0, nullptr, nullptr, nullptr,
                                                  fs_name, MAX_PATH + 1);
  ::CloseHandle(h);
  if (!ok) return 4;
  if (std::wcscmp(fs_name, L"FAT") == 0) return 1;
  if (std::wcscmp(fs_name, L"NTFS") == 0) return 2;
  return 4;
}

// ---------------------------------------------------------------------------
// Descriptors.

long os_read(int fd, void* buf, std::size_t count) {
  return ::_read(fd, buf, static_cast<unsigned int>(count > 0x7fffffff ? 0x7fffffff : count));
}
long os_write(int fd, const void* buf, std::size_t count) {
  return ::_write(fd, buf, static_cast<unsigned int>(count > 0x7fffffff ? 0x7fffffff : count));
}
std::int64_t os_lseek(int fd, std::int64_t offset, int whence) { return ::_lseeki64(fd, offset, whence); }
int os_close(int fd) { return ::_close(fd); }
int os_dup(int fd) { return ::_dup(fd); }
int os_fileno(std::FILE* f) { return ::_fileno(f); }

bool os_same_stream(int fd1, int fd2) {
  if (fd1 < 0 || fd2 < 0) return false;
  HANDLE h1 = reinterpret_cast<HANDLE>(::_get_osfhandle(fd1));
  HANDLE h2 = reinterpret_cast<HANDLE>(::_get_osfhandle(fd2));
  if (h1 == INVALID_HANDLE_VALUE || h2 == INVALID_HANDLE_VALUE) return false;
  if (h1 == h2) return true;

  DWORD t1 = ::GetFileType(h1), t2 = ::GetFileType(h2);
  if (t1 != t2 || t1 == FILE_TYPE_UNKNOWN) return false;
  if (t1 == FILE_TYPE_CHAR) {
    DWORD m1, m2;
    return ::GetConsoleMode(h1, &m1) && ::GetConsoleMode(h2, &m2) && m1 == m2;
  }

  BY_HANDLE_FILE_INFORMATION i1, i2;
  if (!::GetFileInformationByHandle(h1, &i1) || !::GetFileInformationByHandle(h2, &i2))
    return false;
  return i1.dwVolumeSerialNumber == i2.dwVolumeSerialNumber &&
         i1.nFileIndexHigh == i2.nFileIndexHigh && i1.nFileIndexLow == i2.nFileIndexLow &&
         i1.dwFileAttributes == i2.dwFileAttributes;
}

int os_ftruncate(int fd, std::int64_t length) { return ::_chsize_s(fd, length) == 0 ? 0 : -1; }

// Append-only access makes the system put each write at the end, as one
// piece, whoever else appends; the C runtime's O_APPEND would seek first.
int os_open_append(const char* path, bool truncate) {
  HANDLE h = ::CreateFileW(wide_path(path).c_str(), FILE_APPEND_DATA | (truncate ? GENERIC_WRITE : 0),
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           truncate ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = ::GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
    return -1;
  }
  if (truncate) {
    // The emptied file's later writes must append too: reopen append-only.
    ::CloseHandle(h);
    return os_open_append(path, false);
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(h), _O_BINARY);
  if (fd < 0) ::CloseHandle(h);
  return fd;
}

int os_set_binary_mode(int fd) {
  int prev = ::_setmode(fd, _O_BINARY);
  return prev == -1 ? _O_TEXT : prev;
}

void os_restore_mode(int fd, int mode) { ::_setmode(fd, mode); }

// ---------------------------------------------------------------------------
// Temporary files.

const char* os_tmpdir() {
  // A user's name in the directory may take three bytes a character.
  static char dir[3 * MAX_PATH + 1];
  wchar_t wdir[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, wdir);
  if (n == 0 || n > MAX_PATH) return nullptr;
  return copy_out(to_utf8(std::wstring_view(wdir, n)), dir, sizeof dir) ? dir : nullptr;
}

namespace {

unsigned int uniq = 0;
bool second_loop = false;

// Next counter value; false once it has wrapped a second time.
bool next_uniq() {
  if (++uniq > 0xFFFF) {
    if (second_loop) return false;
    second_loop = true;
    uniq = 1;
  }
  return true;
}

HANDLE create_tmp_in(const char* dir, DWORD* err) {
  std::size_t dl = std::strlen(dir);
  for (;;) {
    if (!next_uniq()) {
      *err = ERROR_FILE_EXISTS;
      return INVALID_HANDLE_VALUE;
    }
    char base[48];
    std::snprintf(base, sizeof base, "%s%u-%x.tmp", "vorma_tmpf",
                  static_cast<unsigned int>(::GetCurrentProcessId()), uniq);
    std::string name(dir, dl);
    if (dl == 0 || dir[dl - 1] != '\\') name += '\\';
    name += base;
    HANDLE h = ::CreateFileW(wide_path(name.c_str()).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    *err = ::GetLastError();
    if (*err != ERROR_FILE_EXISTS && *err != ERROR_ALREADY_EXISTS) return INVALID_HANDLE_VALUE;
  }
}

}  // namespace

int os_tmpfd() {
  DWORD err = 0;
  HANDLE h = INVALID_HANDLE_VALUE;
  if (const char* dir = os_tmpdir()) h = create_tmp_in(dir, &err);
  // The system's directory failed for another reason than names in use:
  // try the current directory once.
  if (h == INVALID_HANDLE_VALUE && err != ERROR_FILE_EXISTS) h = create_tmp_in(".", &err);
  if (h == INVALID_HANDLE_VALUE) {
    errno = (err == ERROR_FILE_EXISTS || second_loop) ? EEXIST : EACCES;
    return -1;
  }
  // The handle is not inheritable: children get it only when it is handed
  // to them as a standard stream.
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(h);
    errno = EMFILE;
  }
  return fd;
}

std::FILE* os_tmpfile_named(char** name, const char* template_) {
  std::string t;
  if (std::strchr(template_, '/') || std::strchr(template_, '\\') || std::strchr(template_, ':')) {
    t = template_;
  } else {
    const char* dir = os_tmpdir();
    t = dir ? dir : ".\\";
    if (!is_dirsep(t.back())) t += '\\';
    t += template_;
  }
  char* nm = xstrdup(t.c_str());
  if (::_mktemp_s(nm, std::strlen(nm) + 1) != 0) {
    std::free(nm);
    errno = EEXIST;
    return nullptr;
  }
  int fd = ::_wopen(wide_path(nm).c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_NOINHERIT,
                   _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    int e = errno;
    std::free(nm);
    errno = e;
    return nullptr;
  }
  std::FILE* f = ::_fdopen(fd, "wb");
  if (f == nullptr) {
    int e = errno;
    ::_close(fd);
    ::_wunlink(wide_path(nm).c_str());
    std::free(nm);
    errno = e;
    return nullptr;
  }
  *name = nm;
  return f;
}

// ---------------------------------------------------------------------------
// Process.

long os_getpid() { return static_cast<long>(::GetCurrentProcessId()); }
void os_sleep_seconds(unsigned int seconds) { ::Sleep(seconds * 1000u); }
void os_sleep_ms(unsigned int ms) { ::Sleep(ms); }
std::int64_t os_time_now(long* ns) {
  FILETIME ft;
  ::GetSystemTimePreciseAsFileTime(&ft);
  std::int64_t sec = 0;
  long frac = 0;
  if (!unix_time_of(ft, &sec, &frac)) sec = static_cast<std::int64_t>(std::time(nullptr));
  if (ns != nullptr) *ns = frac;
  return sec;
}

// The system keeps no load average.
bool os_load_average(double* load) {
  *load = 0.0;
  return false;
}

// What the link reserves (src/CMakeLists.txt): the linker's default of 1 MiB
// would cut makefile recursion far shorter than on Linux.
std::size_t os_stack_size() { return 8u << 20; }

void os_start_threads_quietly(const std::function<void()>& start) {
  // Console control events come on a thread of their own anyway.
  start();
}

namespace {

void (*fatal_handler)(int) = nullptr;
bool int_ignored = false;
bool term_ignored = false;

// Ctrl-C itself reaches the handler as SIGINT through the runtime; Ctrl-Break
// and the closing of the console are turned into the same signals here.
BOOL WINAPI console_ctrl_handler(DWORD type) {
  if (fatal_handler == nullptr) return FALSE;
  switch (type) {
    case CTRL_BREAK_EVENT:
      if (int_ignored) return TRUE;
      fatal_handler(SIGINT);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (term_ignored) return FALSE;
      fatal_handler(SIGTERM);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void os_die_by_signal(int) {}

void os_release_terminal() { console_restore(); }

void os_install_fatal_signal_handlers(void (*handler)(int)) {
  fatal_handler = handler;
  if (::signal(SIGINT, handler) == SIG_IGN) {
    ::signal(SIGINT, SIG_IGN);
    int_ignored = true;
  }
  if (::signal(SIGTERM, handler) == SIG_IGN) {
    ::signal(SIGTERM, SIG_IGN);
    term_ignored = true;
  }
  ::SetConsoleCtrlHandler(console_ctrl_handler, TRUE);
  console_use_utf8();
}

namespace {

void write_stderr(const char* s, int len) {
  HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD written;
  if (h != INVALID_HANDLE_VALUE && h != nullptr) ::WriteFile(h, s, static_cast<DWORD>(len), &written, nullptr);
}

LONG WINAPI handle_runtime_exceptions(EXCEPTION_POINTERS* exinfo) {
  PEXCEPTION_RECORD rec = exinfo->ExceptionRecord;

  // The program name is the first word of the command line.
  char prg[MAX_PATH + 1];
  const char* cl = ::GetCommandLineA();
  int n = 0;
  while (cl && cl[n] && cl[n] != ' ' && n < MAX_PATH) {
    prg[n] = cl[n];
    ++n;
  }
  prg[n] = '\0';

  char report[2048];
  int len;
  if (ISDB(DBG_VERBOSE)) {
    len = ::wsprintfA(report,
                      "\nUnhandled exception filter called from program %s\n"
                      "ExceptionCode = %lx\nExceptionFlags = %lx\nExceptionAddress = 0x%p\n",
                      prg, rec->ExceptionCode, rec->ExceptionFlags, rec->ExceptionAddress);
    if (rec->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && rec->NumberParameters >= 2) {
      len += ::wsprintfA(report + len,
                         rec->ExceptionInformation[0]
                             ? "Access violation: write operation at address 0x%p\n"
                             : "Access violation: read operation at address 0x%p\n",
                         reinterpret_cast<void*>(rec->ExceptionInformation[1]));
    }
  } else {
    len = ::wsprintfA(report, "%s: Interrupt/Exception caught (code = 0x%lx, addr = 0x%p)\n", prg,
                      rec->ExceptionCode, rec->ExceptionAddress);
  }
  if (len > 0) write_stderr(report, len);
  // Terminating ourselves skips the exit path: what it would do goes now.
  process_end_all_jobs(false);
  console_restore();
  ::TerminateProcess(::GetCurrentProcess(), 255);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void os_install_exception_handler() { ::SetUnhandledExceptionFilter(handle_runtime_exceptions); }

const char* os_command_line() { return ::GetCommandLineA(); }

namespace {

// One argument quoted so that the runtime of the started program reads it
// back unchanged.
void append_quoted(std::string& cmd, const char* arg) {
  if (*arg != '\0' && std::strpbrk(arg, " \t\n\v\"") == nullptr) {
    cmd += arg;
    return;
  }
  cmd += '"';
  for (const char* p = arg;; ++p) {
    std::size_t bs = 0;
    while (*p == '\\') {
      ++p;
      ++bs;
    }
    if (*p == '\0') {
      cmd.append(bs * 2, '\\');
      break;
    }
    if (*p == '"') {
      cmd.append(bs * 2 + 1, '\\');
      cmd += '"';
    } else {
      cmd.append(bs, '\\');
      cmd += *p;
    }
  }
  cmd += '"';
}

}  // namespace

// The system cannot replace a process: the command runs as a child, and this
// process ends with its status once it is done.
int os_execvp(const char* file, char* const argv[], char* const envp[]) {
  std::string cmd;
  for (char* const* a = argv; *a; ++a) {
    if (a != argv) cmd += ' ';
    append_quoted(cmd, *a);
  }

  std::string env_block;
  if (envp) {
    for (char* const* e = envp; *e; ++e) {
      env_block += *e;
      env_block += '\0';
    }
    env_block += '\0';
  }

  // Look the program up as the command processor would.
  const std::wstring wfile = to_wide(file);
  wchar_t path[MAX_PATH];
  const wchar_t* program_path = wfile.c_str();
  const DWORD found = ::SearchPathW(nullptr, wfile.c_str(), L".exe", MAX_PATH, path, nullptr);
  if (found != 0 && found < MAX_PATH) program_path = path;

  STARTUPINFOW si;
  std::memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  std::wstring cmdline = to_wide(cmd);
  std::wstring wenv = to_wide(env_block);
  if (!::CreateProcessW(program_path, cmdline.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT, envp ? wenv.data() : nullptr, nullptr, &si,
                        &pi)) {
    errno = ::GetLastError() == ERROR_FILE_NOT_FOUND ? ENOENT : EACCES;
    return -1;
  }
  ::CloseHandle(pi.hThread);
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hProcess);
  std::fflush(stdout);
  std::fflush(stderr);
  console_restore();
  ::ExitProcess(code);
}

}  // namespace vorn
