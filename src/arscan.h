// The archive reader shared by the archive-member code.
#ifndef VORN_ARSCAN_H
#define VORN_ARSCAN_H

#include <cstdio>

namespace vorn {

// Called for each member: the open archive, the member's name, whether that
// name may have been truncated, the header and data positions, the data size,
// date, owner, group and mode.  A nonzero result ends the scan.
using ar_member_func_t = long (*)(std::FILE* f, const char* name, int truncated, long hdrpos,
                                  long datapos, long size, long date, int uid, int gid,
                                  int mode, void* arg);

// -1: cannot open; -2: not an archive; 0: every member seen; else the first
// nonzero result of FUNCTION.
long ar_scan(const char* archive, ar_member_func_t function, void* arg);
int ar_name_equal(const char* name, const char* mem, int truncated);
// 0 done, 1 no such member, -1 no archive, -2 not an archive, -3 system error.
int ar_member_touch(const char* arname, const char* memname);

}  // namespace vorn

#endif  // VORN_ARSCAN_H
