// The version and host strings.
#include "makeint.h"

namespace vorn {

const char* version_string = "4.1";
#ifdef _WIN32
const char* make_host = "x86_64-w64-mingw32";
#else
const char* make_host = "x86_64-pc-linux-gnu";
#endif
const char* remote_description = nullptr;

}  // namespace vorn
