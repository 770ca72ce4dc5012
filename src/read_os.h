// The system services the makefile reader needs beyond the C library.
#ifndef VORN_READ_OS_H
#define VORN_READ_OS_H

#include <cstddef>
#include <cstdio>

namespace vorn {

// Open a makefile for reading as text (CR LF reaches the reader as LF where
// the system translates), retrying while the call is interrupted, and keep
// the stream out of child processes.  Null with errno set on failure.
std::FILE* os_open_makefile(const char* name);

// Read at most N bytes of a makefile opened so into BUF, giving what a pipe
// or terminal has ready where the system allows: the number read, 0 at its
// end, -1 with errno set on failure.
long os_read_makefile(std::FILE* fp, char* buf, std::size_t n);

// The size in bytes of a makefile opened so when it is a regular file (its
// text may read shorter), else -1.
long long os_makefile_size(std::FILE* fp);

}  // namespace vorn

#endif  // VORN_READ_OS_H
