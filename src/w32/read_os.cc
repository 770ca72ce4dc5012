// Opening makefiles on Windows.
#include <windows.h>
#include <io.h>

#include <cerrno>
#include <cstdio>

#include "read_os.h"

namespace vorn {

std::FILE* os_open_makefile(const char* name) {
  std::FILE* fp;
  do {
    fp = std::fopen(name, "rt");
  } while (fp == nullptr && errno == EINTR);
  if (fp != nullptr) {
    // Children must not inherit the makefile's handle.
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(fp)));
    if (h != INVALID_HANDLE_VALUE) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  }
  return fp;
}

}  // namespace vorn
