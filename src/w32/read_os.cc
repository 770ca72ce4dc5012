// Opening makefiles on Windows.
#include <windows.h>
#include <io.h>
#include <sys/stat.h>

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

long os_read_makefile(std::FILE* fp, char* buf, std::size_t n) {
  // The stream is in text mode: CR LF arrives as LF and a Ctrl-Z ends the
  // text, as for any reading of it through the C library.
  const std::size_t got = std::fread(buf, 1, n, fp);
  if (got == 0 && std::ferror(fp)) {
    if (errno == 0) errno = EIO;
    return -1;
  }
  return static_cast<long>(got);
}

long long os_makefile_size(std::FILE* fp) {
  struct _stat64 st;
  if (_fstat64(_fileno(fp), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return -1;
  return static_cast<long long>(st.st_size);
}

}  // namespace vorn
