// The process environment on Windows.
#include <cstdlib>
#include <cstring>

#include "../os.h"
#include "pathstuff.h"

namespace vorn {

void os_convert_path_list(char* path, char to_delim) { convert_Path_to_windows32(path, to_delim); }

int os_putenv(char* entry) { return ::_putenv(entry); }

}  // namespace vorn
