// The output lock on Windows: an unnamed mutex created inheritable, so that
// nested invocations started afterwards hold the same handle and learn its
// value from --sync-mutex.  The output code asks for a POSIX record lock;
// the emulation below turns that into waiting for and releasing the mutex.
#include "posixfcn.h"

#include <windows.h>
#include <io.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../../outputsync.h"

namespace vorn {

namespace {

// The handle received with --sync-mutex or created here; -1 when none.
std::intptr_t mutex_handle = -1;

// The last lock request: a second write lock while it is held is granted
// at once, since a mutex already owned would only count up.
flock last_fl = {};

}  // namespace

int fcntl(std::intptr_t fd, int cmd, flock* arg) {
  switch (cmd) {
    case F_GETFD: {
      if (fd < 0 || fd > INT_MAX) return -1;
      return _get_osfhandle(static_cast<int>(fd)) == -1 ? -1 : 0;
    }
    case F_SETLKW: {
      if (fd == 0 || fd == -1 || arg == nullptr) return -1;
      const short prev_type = last_fl.l_type;
      last_fl = *arg;
      HANDLE mutex = reinterpret_cast<HANDLE>(fd);
      switch (arg->l_type) {
        case F_WRLCK: {
          if (prev_type == F_WRLCK) return 0;
          const DWORD r = WaitForSingleObject(mutex, INFINITE);
          // A holder that ended without releasing still hands the lock on.
          if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) return 0;
          const DWORD err = GetLastError();
          last_fl = {};
          errno = (err == ERROR_INVALID_FUNCTION || err == ERROR_INVALID_HANDLE) ? EINVAL
                                                                                 : EDEADLOCK;
          return -1;
        }
        case F_UNLCK:
          if (ReleaseMutex(mutex)) return 0;
          if (GetLastError() == ERROR_NOT_OWNER) {
            errno = EPERM;
            return -1;
          }
          last_fl = {};
          errno = EINVAL;
          return -1;
        default:
          errno = ENOSYS;
          return -1;
      }
    }
    default:
      errno = ENOSYS;
      return -1;
  }
}

int sync_mutex_record(const char* text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 16);
  if (end == text || *end != '\0' || errno != 0) {
    mutex_handle = -1;
    errno = EINVAL;
    return -1;
  }
  mutex_handle = static_cast<std::intptr_t>(v);
  return 0;
}

std::intptr_t create_mutex() {
  if (mutex_handle > 0) return mutex_handle;

  SECURITY_ATTRIBUTES secattr;
  secattr.nLength = sizeof secattr;
  secattr.lpSecurityDescriptor = nullptr;
  secattr.bInheritHandle = TRUE;
  HANDLE h = CreateMutexA(&secattr, FALSE, nullptr);
  if (h == nullptr) {
    std::fprintf(stderr, "CreateMutex: error %lu\n", GetLastError());
    errno = ENOLCK;
    mutex_handle = -1;
    return -1;
  }
  mutex_handle = reinterpret_cast<std::intptr_t>(h);
  return mutex_handle;
}

void sync_mutex_text(std::intptr_t h, char* buf, std::size_t size) {
  std::snprintf(buf, size, "0x%x", static_cast<unsigned int>(h & 0xFFFFFFFF));
}

int sync_mutex_lock(std::intptr_t h) {
  flock fl = {F_WRLCK, SEEK_SET, 0, 1, 0};
  return fcntl(h, F_SETLKW, &fl);
}

int sync_mutex_unlock(std::intptr_t h) {
  flock fl = {F_UNLCK, SEEK_SET, 0, 1, 0};
  return fcntl(h, F_SETLKW, &fl);
}

// The handle closes with the process; nested invocations still running
// keep the mutex alive through their own copies.
void sync_mutex_close() { last_fl = {}; }

// The mutex is a kernel object, not a file: nothing is left behind.
void sync_mutex_emergency_remove() {}

}  // namespace vorn
