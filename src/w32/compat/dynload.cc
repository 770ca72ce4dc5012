// Dynamic loading over LoadLibraryW and GetProcAddress.
#include "../../dynload.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "../wide.h"

namespace vorn {

namespace {

// Keeps the code of the latest failed dlopen or dlsym until dlerror reports it; a later success
// does not clear it, and 0 means nothing to report.
DWORD last_error = 0;
char errbuf[1024];

void* const INVALID = reinterpret_cast<void*>(~static_cast<UINT_PTR>(0));

}  // namespace

void* dlopen(const char* file, int mode) {
  // The mode is only checked for unknown bits; the accepted flags do not change how the library is
  // loaded.
  if (mode & ~(DL_LAZY | DL_NOW | DL_GLOBAL)) {
    last_error = ERROR_INVALID_PARAMETER;
    errno = EINVAL;
    return nullptr;
  }
  if (file == nullptr) return GetModuleHandleA(nullptr);

  // The loader takes only backslashes in a path.
  std::string name(file);
  for (char& c : name)
    if (c == '/') c = '\\';
  HMODULE h = LoadLibraryW(wide_path(name.c_str()).c_str());
  if (h == nullptr) last_error = GetLastError();
  return h;
}

void* dlsym(void* handle, const char* name) {
  if (handle == nullptr || handle == INVALID) {
    last_error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  FARPROC p = GetProcAddress(static_cast<HMODULE>(handle), name);
  if (p == nullptr) last_error = GetLastError();
  return reinterpret_cast<void*>(p);
}

// The text lives in the shared errbuf, so the next reported error overwrites it, and anything past
// 1023 bytes is cut off.
const char* dlerror() {
  if (last_error == 0) return nullptr;
  const std::string text = system_message(last_error);
  if (text.empty())
    std::snprintf(errbuf, sizeof errbuf, "Error code %lu", last_error);
  else
    std::snprintf(errbuf, sizeof errbuf, "%s", text.c_str());
  // Reporting consumes the error: a second call returns null until another failure is recorded.
  last_error = 0;
  return errbuf;
}

int dlclose(void* handle) {
  if (handle == nullptr || handle == INVALID) return -1;
  return FreeLibrary(static_cast<HMODULE>(handle)) ? 0 : -1;
}

// Asks which loaded module contains the address; the unchanged-refcount flag takes no reference,
// so there is nothing to release afterwards.
bool dladdr_mapped(const void* addr) {
  HMODULE module = nullptr;
  return GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(addr), &module) != 0;
}

}  // namespace vorn
