// Process services of the driver on Windows.
#include <cstdlib>

#include "../os.h"

namespace vorn {

char** os_environ() { return _environ; }

}  // namespace vorn
