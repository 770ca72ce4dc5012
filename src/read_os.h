// The one system service the makefile reader needs beyond the C library.
#ifndef VORN_READ_OS_H
#define VORN_READ_OS_H

#include <cstdio>

namespace vorn {

// Open a makefile for reading as text (CR LF reaches the reader as LF where
// the system translates), retrying while the call is interrupted, and keep
// the stream out of child processes.  Null with errno set on failure.
std::FILE* os_open_makefile(const char* name);

}  // namespace vorn

#endif  // VORN_READ_OS_H
