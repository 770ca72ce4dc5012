// Dynamic loading in the shape of the usual dlopen family; the platform
// layers implement it (shared objects on Linux, DLLs on Windows).
#ifndef VORN_DYNLOAD_H
#define VORN_DYNLOAD_H

namespace vorn {

inline constexpr int DL_LAZY = 1;
inline constexpr int DL_NOW = 2;
inline constexpr int DL_GLOBAL = 4;

// FILE null means the program itself.
void* dlopen(const char* file, int mode);
void* dlsym(void* handle, const char* name);
// The last failure's text, once; null when none.
const char* dlerror();
int dlclose(void* handle);
// Whether ADDR lies in the program or in an object still loaded: code of an
// object that dlclose has unmapped must never be called.
bool dladdr_mapped(const void* addr);

}  // namespace vorn

#endif  // VORN_DYNLOAD_H
