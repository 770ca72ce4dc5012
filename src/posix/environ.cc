// The process environment on POSIX systems.
#include <cstdlib>

#include "../os.h"

namespace vorn {

// Search-path lists are written with ':' here already.
void os_convert_path_list(char* /*path*/, char /*to_delim*/) {}

int os_putenv(char* entry) { return ::putenv(entry); }

}  // namespace vorn
