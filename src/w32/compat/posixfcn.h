// POSIX pieces the Windows build provides for itself: the record lock that
// output synchronisation takes, emulated on the inheritable output mutex.
#ifndef VORN_W32_POSIXFCN_H
#define VORN_W32_POSIXFCN_H

#include <cstdint>

namespace vorn {

inline constexpr int F_GETFD = 1;
inline constexpr int F_SETLKW = 2;

inline constexpr short F_WRLCK = 1;
inline constexpr short F_UNLCK = 2;

struct flock {
  short l_type;
  short l_whence;
  std::int64_t l_start;
  std::int64_t l_len;
  long l_pid;
};

// Only F_GETFD (FD a descriptor) and F_SETLKW (FD the mutex handle, ARG a
// struct flock) are known; anything else fails with ENOSYS.
int fcntl(std::intptr_t fd, int cmd, flock* arg = nullptr);

}  // namespace vorn

#endif  // VORN_W32_POSIXFCN_H
