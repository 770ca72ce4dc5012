// Dynamic loading over the system's dlopen.
#include "../dynload.h"

#include <dlfcn.h>

namespace vorn {

void* dlopen(const char* file, int mode) {
  int flags = 0;
  if (mode & DL_LAZY) flags |= RTLD_LAZY;
  if (mode & DL_NOW) flags |= RTLD_NOW;
  if (mode & DL_GLOBAL) flags |= RTLD_GLOBAL;
  // The system call needs one of the two binding modes, so DL_GLOBAL alone becomes lazy.
  if (!(flags & (RTLD_LAZY | RTLD_NOW))) flags |= RTLD_LAZY;
  return ::dlopen(file, flags);
}

void* dlsym(void* handle, const char* name) { return ::dlsym(handle, name); }

const char* dlerror() { return ::dlerror(); }

// A null handle fails here without reaching the system.
int dlclose(void* handle) { return handle ? ::dlclose(handle) : -1; }

// True when the address lies within a loaded object.
bool dladdr_mapped(const void* addr) {
  Dl_info info;
  return ::dladdr(addr, &info) != 0;
}

}  // namespace vorn
