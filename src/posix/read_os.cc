// Opening makefiles on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "read_os.h"

namespace vorn {

std::FILE* os_open_makefile(const char* name) {
  std::FILE* fp;
  do {
    fp = std::fopen(name, "r");
  } while (fp == nullptr && errno == EINTR);
  if (fp != nullptr) {
    // Children must not inherit the makefile's descriptor.
    const int fd = fileno(fp);
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  return fp;
}

long os_read_makefile(std::FILE* fp, char* buf, std::size_t n) {
  // The stream's own buffer is never used, so its descriptor is read directly.
  ssize_t got;
  do {
    got = read(fileno(fp), buf, n);
  } while (got < 0 && errno == EINTR);
  return static_cast<long>(got);
}

long long os_makefile_size(std::FILE* fp) {
  struct stat st;
  if (fstat(fileno(fp), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

}  // namespace vorn
