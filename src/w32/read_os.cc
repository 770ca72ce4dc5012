// Opening makefiles on Windows.
#include <windows.h>
#include <io.h>

#include <cerrno>
#include <cstdio>

#include "read_os.h"
#include "wide.h"

namespace vorn {

std::FILE* os_open_makefile(const char* name) {
  std::FILE* fp;
  do {
    errno = 0;
    fp = ::_wfopen(wide_path(name).c_str(), L"rt");
  } while (fp == nullptr && errno == EINTR);
  // The C library sets no errno when it runs out of streams.
  if (fp == nullptr && errno == 0) errno = EMFILE;
  if (fp != nullptr) {
    // Children must not inherit the makefile's handle.
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(fp)));
    if (h != INVALID_HANDLE_VALUE) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  }
  return fp;
}

}  // namespace vorn
