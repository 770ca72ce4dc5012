// Prerequisite records and name lists.
#ifndef VORN_DEP_H
#define VORN_DEP_H

#include <cstddef>

#include "makeint.h"

namespace vorn {

struct file;

struct nameseq {
  nameseq* next;
  const char* name;
};

// A prerequisite.  Its leading part is a nameseq so name lists can be parsed
// straight into prerequisite chains.
struct dep {
  dep* next;
  const char* name;
  const char* stem;
  struct file* file;
  unsigned int changed : 8;
  unsigned int ignore_mtime : 1;
  unsigned int staticpattern : 1;
  unsigned int need_2nd_expansion : 1;
  unsigned int dontcare : 1;
  unsigned int wait_here : 1;  // a .WAIT stood before it
  unsigned int extra : 1;      // from .EXTRA_PREREQS: in no automatic variable
};

// Options of parse_file_seq.
inline constexpr int PARSEFS_NONE = 0x0000;
inline constexpr int PARSEFS_NOSTRIP = 0x0001;
inline constexpr int PARSEFS_NOAR = 0x0002;
inline constexpr int PARSEFS_NOGLOB = 0x0004;
inline constexpr int PARSEFS_EXISTS = 0x0008;
inline constexpr int PARSEFS_NOCACHE = 0x0010;

// Split a text into names (read.cc).  SIZE is the element size to allocate
// (sizeof (nameseq) or sizeof (dep)); elements are zero-filled.
void* parse_file_seq(char** stringp, std::size_t size, int stopmap,
                     const char* prefix, int flags);

template <typename T>
T* PARSE_SIMPLE_SEQ(char** s) {
  return static_cast<T*>(parse_file_seq(s, sizeof(T), 0x0001 /*SC_END*/, nullptr, 0));
}

inline dep* alloc_dep() { return static_cast<dep*>(xcalloc(sizeof(dep))); }

// Lists (misc.cc).
dep* copy_dep_chain(const dep* d);
void free_dep_chain(dep* d);
void free_ns_chain(nameseq* n);
void free_dep(dep* d);

// `~` and `~user` at the start of a name (read.cc).
char* tilde_expand(const char* name);

// Prerequisite text handling (file.cc).
dep* split_prereqs(char* p);
dep* enter_prereqs(dep* d, const char* stem);
void expand_deps(struct file* f);

const char* dep_name(const dep* d);  // prereq_name: the name or its file's name

}  // namespace vorn

#endif  // VORN_DEP_H
