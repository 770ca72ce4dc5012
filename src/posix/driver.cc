// Process services of the driver on POSIX systems.
#include <unistd.h>

#include "../os.h"

namespace vorn {

char** os_environ() { return ::environ; }

}  // namespace vorn
