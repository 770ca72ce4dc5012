// Remote execution is not available: every child runs here.
#include "job.h"

namespace vorn {

void remote_setup() {}
void remote_cleanup() {}

}  // namespace vorn
