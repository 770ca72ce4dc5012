// Opening makefiles on POSIX systems.
#include <fcntl.h>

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

}  // namespace vorn
