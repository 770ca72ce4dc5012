// The output lock on POSIX systems: a write lock on the first byte of a
// lock file created exclusively in the temporary directory.  Record locks
// belong to processes, so a second request by the holder succeeds at once
// and the lock goes away with a holder that dies.  Nested invocations open
// the file by the path passed in MAKEFLAGS; the descriptor itself is
// close-on-exec.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../makeint.h"
#include "../os.h"
#include "../outputsync.h"

namespace vorn {

namespace {

// The path received from the parent, or the one made here.
char* lock_path = nullptr;
int lock_fd = -1;
// Set in the process that made the file: it removes it.
pid_t creator_pid = 0;

void remove_lock_file() {
  sync_mutex_emergency_remove();
  creator_pid = 0;
}

int set_lock(int fd, short type) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  int r;
  do r = ::fcntl(fd, F_SETLKW, &fl);
  while (r == -1 && errno == EINTR);
  return r;
}

}  // namespace

int sync_mutex_record(const char* text) {
  std::free(lock_path);
  lock_path = nullptr;
  if (text == nullptr || text[0] != '/') {
    errno = EINVAL;
    return -1;
  }
  lock_path = xstrdup(text);
  return 0;
}

std::intptr_t create_mutex() {
  if (lock_fd >= 0) return lock_fd;

  if (lock_path != nullptr) {
    int fd;
    do fd = ::open(lock_path, O_RDWR | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) return lock_fd = fd;
    // The parent's lock is gone: a lock of our own still keeps our jobs
    // apart.
    std::free(lock_path);
    lock_path = nullptr;
  }

  const char* dir = os_tmpdir();
  const std::size_t dl = std::strlen(dir);
  char* path = static_cast<char*>(xmalloc(dl + 32));
  std::sprintf(path, "%s%svorma_lockXXXXXX", dir, (dl > 0 && dir[dl - 1] == '/') ? "" : "/");
  const int fd = ::mkostemp(path, O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    std::free(path);
    errno = e;
    return -1;
  }
  lock_path = path;
  lock_fd = fd;
  if (creator_pid == 0) {
    static bool registered = false;
    if (!registered) {
      registered = true;
      std::atexit(remove_lock_file);
    }
  }
  creator_pid = ::getpid();
  return lock_fd;
}

void sync_mutex_text(std::intptr_t, char* buf, std::size_t size) {
  std::snprintf(buf, size, "%s", lock_path ? lock_path : "");
}

int sync_mutex_lock(std::intptr_t h) {
  if (h < 0) {
    errno = EINVAL;
    return -1;
  }
  return set_lock(static_cast<int>(h), F_WRLCK);
}

int sync_mutex_unlock(std::intptr_t h) {
  if (h < 0) {
    errno = EINVAL;
    return -1;
  }
  return set_lock(static_cast<int>(h), F_UNLCK);
}

void sync_mutex_emergency_remove() {
  if (creator_pid != 0 && creator_pid == ::getpid() && lock_path != nullptr) ::unlink(lock_path);
}

void sync_mutex_close() {
  remove_lock_file();
  if (lock_fd >= 0) {
    ::close(lock_fd);
    lock_fd = -1;
  }
  std::free(lock_path);
  lock_path = nullptr;
}

}  // namespace vorn
