// The build timeline: see trace.h.
#include "trace.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "os.h"
#include "variable.h"

namespace vorn {

// Builds each timeline event as one JSON string and appends it through trace_fd, which doubles as
// the on/off switch: while it is negative, trace_recipe and trace_span return at once. trace_open
// sets it and writes a metadata event naming the process; a failed write in emit closes it, ending
// tracing until it is opened again. A caller reads trace_now before its work and reports
// afterwards, since an event carries its duration. Lane numbers are kept in slots_in_use, whether
// or not a file is open.
stringlist* trace_json_file = nullptr;

namespace {

int trace_fd = -1;
// Index i stands for lane i + 1; the vector grows when every lane is taken and does not shrink.
std::vector<bool> slots_in_use;

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the control-character
    // test below; as unsigned they are copied unchanged.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  out += '"';
}

// The fields every event of this invocation starts with.
std::string event_head(std::string_view name, std::string_view category, char phase,
                       unsigned int slot) {
  // The object is left open: the caller adds its own fields and the closing braces.
  std::string e = "{\"name\":";
  append_json_string(e, name);
  e += ",\"cat\":";
  append_json_string(e, category);
  e += ",\"ph\":\"";
  e += phase;
  e += "\",\"pid\":" + std::to_string(os_getpid()) + ",\"tid\":" + std::to_string(slot);
  return e;
}

void emit(std::string event, bool first) {
  // The separator leads because the previous event could not know that another would follow.
  if (!first) event.insert(0, ",\n");
  // One write: a short one leaves a torn event, so tracing stops instead.
  if (os_write(trace_fd, event.data(), event.size()) != static_cast<long>(event.size())) {
    error(NILF, "%s: %s", trace_json_file->list[0], std::strerror(errno));
    os_close(trace_fd);
    trace_fd = -1;
  }
}

std::string times(std::uint64_t start) {
  const std::uint64_t end = trace_now();
  // The times are unsigned, so a start of 500 with an end of 480 would wrap to a huge duration; it
  // gives 0 instead.
  return ",\"ts\":" + std::to_string(start) +
         ",\"dur\":" + std::to_string(end > start ? end - start : 0);
}

}  // namespace

bool tracing() { return trace_fd >= 0; }

std::uint64_t trace_now() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

void trace_open(bool top) {
  if (trace_json_file == nullptr || trace_fd >= 0) return;
  // The last one given wins; MAKEFLAGS hands on that one alone.
  stringlist& sl = *trace_json_file;
  // With three names the first two are freed and the third moves to the front; the list must hold
  // at least one.
  for (unsigned int i = 0; i + 1 < sl.idx; ++i) std::free(const_cast<char*>(sl.list[i]));
  sl.list[0] = sl.list[sl.idx - 1];
  sl.list[1] = nullptr;
  sl.idx = 1;
  // A reference, so storing the absolute name below updates the switch's own list.
  const char*& name = sl.list[0];
  if (!os_is_absolute(name)) {
    char full[ABSPATH_BUF_SIZE];
    if (abspath(name, full) != nullptr) {
      std::free(const_cast<char*>(name));
      name = xstrdup(full);
    }
  }
  trace_fd = os_open_append(name, top);
  if (trace_fd < 0) {
    perror_with_name("--trace-json: ", name);
    return;
  }
  // The array opens with the first event ever written; a nested invocation
  // given the switch alone may be the first.
  const bool first = os_lseek(trace_fd, 0, SEEK_END) == 0;
  std::string e = event_head("process_name", "__metadata", 'M', 0);
  e += ",\"args\":{\"name\":";
  const char* dir = starting_directory ? starting_directory : "";
  append_json_string(e, "make[" + std::to_string(makelevel) + "] " + dir);
  e += "}}";
  emit(first ? "[" + e : e, first);
}

unsigned int trace_slot_take() {
  // With lanes 1 and 3 taken, the scan stops at index 1 and lane 2 is returned.
  unsigned int slot = 0;
  while (slot < slots_in_use.size() && slots_in_use[slot]) ++slot;
  if (slot == slots_in_use.size()) slots_in_use.push_back(false);
  slots_in_use[slot] = true;
  // Lane 0 is the invocation's own work; jobs take the lanes from 1.
  return slot + 1;
}

void trace_slot_free(unsigned int slot) {
  // Lane 0 has no entry, and subtracting 1 from it would wrap.
  if (slot > 0 && slot <= slots_in_use.size()) slots_in_use[slot - 1] = false;
}

void trace_recipe(std::string_view target, const floc* where, std::uint64_t start,
                  unsigned int slot, int status) {
  if (trace_fd < 0) return;
  std::string e = event_head(target, "recipe", 'X', slot) + times(start);
  e += ",\"args\":{\"position\":";
  if (where != nullptr && where->filenm != nullptr)
    append_json_string(e, std::string(where->filenm) + ":" + std::to_string(where->lineno));
  else
    append_json_string(e, "<builtin>");
  e += ",\"status\":" + std::to_string(status) + ",\"MAKELEVEL\":" + std::to_string(makelevel) +
       "}}";
  emit(std::move(e), false);
}

void trace_span(std::string_view name, std::string_view category, std::uint64_t start) {
  if (trace_fd < 0) return;
  std::string e = event_head(name, category, 'X', 0) + times(start);
  e += ",\"args\":{\"MAKELEVEL\":" + std::to_string(makelevel) + "}}";
  emit(std::move(e), false);
}

}  // namespace vorn
