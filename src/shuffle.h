// Visiting prerequisites in another order than the one written (--shuffle),
// so that a dependency the makefile forgot shows up as a failure.
#ifndef VORN_SHUFFLE_H
#define VORN_SHUFFLE_H

#include <string>
#include <vector>

#include "dep.h"

namespace vorn {

struct file;

// Takes an argument of --shuffle: random, reverse, none or a seed.  Returns
// what sub-makes are passed (random becomes the seed drawn; empty for none).
// A random seed is announced when it is drawn, so the run can be replayed.
std::string set_shuffle_mode(const char* arg);

// One step of the walk over a file's prerequisites.
struct dep_visit {
  dep* d;
  bool after_wait;  // not to be started while an earlier one is still running
};

// The order in which the walk visits DEPS, the prerequisites of F.  A .WAIT
// or .NOTPARALLEL keeps the order of the runs it separates; within a run the
// order is the one --shuffle asks for.
std::vector<dep_visit> visit_order(const file* f, dep* deps);

}  // namespace vorn

#endif  // VORN_SHUFFLE_H
