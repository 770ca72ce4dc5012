// Modification times read ahead of the walk, several at a time.
#ifndef VORN_PREFETCH_H
#define VORN_PREFETCH_H

#include "makeint.h"

namespace vorn {

struct dep;
struct file;

// Read the times of the files that the walk from GOALS will ask about, on
// several threads.  An up-to-date tree is mostly one status query per file,
// and those queries need not wait for each other.
void prefetch_mtimes(const dep* goals);

// FILE's time as read ahead, into *MTIME, when nothing this process ran
// since then (a recipe, $(shell), $(file), an extension) can have changed
// it.  Each time read ahead is used once: the walk keeps its own copy.
bool take_prefetched_mtime(file* f, FILE_TIMESTAMP* mtime);

}  // namespace vorn

#endif  // VORN_PREFETCH_H
