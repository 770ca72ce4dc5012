// The build timeline (--trace-json=FILE): Chrome trace events, the JSON
// array form that Perfetto and chrome://tracing open.  One complete event
// ("ph":"X") per recipe run, one for reading the makefiles, one for each
// wait on a job-server token.  Times are microseconds of the system's
// steady clock, which every invocation of a recursive build shares, so one
// file shows the whole build: the top invocation empties the file and opens
// the array, nested ones (which receive the name in MAKEFLAGS) append.  Each
// event goes out in one write to a file opened for appending, so events of
// concurrent invocations never tear.  The closing bracket is left out, as
// the viewers allow, since no invocation knows it is the last to write.
#ifndef VORN_TRACE_H
#define VORN_TRACE_H

#include <cstdint>
#include <string_view>

#include "makeint.h"

namespace vorn {

// The --trace-json switch's value: the file's name, made absolute by
// trace_open so that nested invocations in other directories find it.
extern stringlist* trace_json_file;

// Open the file when the switch was given; TOP is the invocation that
// starts the file (MAKELEVEL 0, not a restart).  A failure to open is
// reported and tracing stays off.
void trace_open(bool top);
bool tracing();

// Now, in microseconds.
std::uint64_t trace_now();

// A job slot number for the timeline's lanes: the lowest one free in this
// invocation; trace_slot_free gives it back.
unsigned int trace_slot_take();
void trace_slot_free(unsigned int slot);

// A recipe ran from START until now in SLOT; STATUS is its exit status (or
// 128 + the signal that ended it).
void trace_recipe(std::string_view target, const floc* where, std::uint64_t start,
                  unsigned int slot, int status);
// The invocation's own work from START until now (reading the makefiles,
// waiting for a token), in lane 0: it does one thing at a time.
void trace_span(std::string_view name, std::string_view category, std::uint64_t start);

}  // namespace vorn

#endif  // VORN_TRACE_H
