// The system load, for -l.  Where the system keeps no load average the load
// reads as 0, so -l only limits how many jobs start per second.
#include "job.h"
#include "os.h"

namespace vorn {

int vorn_getloadavg(double loadavg[], int nelem) {
  if (nelem <= 0) return 0;
  double load = 0.0;
  if (!os_load_average(&load)) load = 0.0;
  loadavg[0] = load;
  for (int i = 1; i < nelem; ++i) loadavg[i] = 0.0;
  return nelem;
}

}  // namespace vorn
