// The interface exported to loaded objects.  This file is linked into the
// executable itself so that the functions are always present for them.
#define VORN_BUILDING_MAKE 1
#include <cstdlib>

#include "makeint.h"
#include "variable.h"
#include "vornmake.h"

extern "C" {

VRN_EXPORT void vrn_free(char* str) { std::free(str); }

VRN_EXPORT char* vrn_alloc(unsigned int len) { return static_cast<char*>(vorn::xmalloc(len)); }

VRN_EXPORT void vrn_eval(const char* buffer, const vrn_floc* floc) {
  // Evaluation may expand: keep the expansion in progress intact.
  char* pbuf;
  unsigned int plen;
  vorn::install_variable_buffer(&pbuf, &plen);
  char* s = vorn::xstrdup(buffer);
  vorn::eval_buffer(s, floc);
  std::free(s);
  vorn::restore_variable_buffer(pbuf, plen);
}

VRN_EXPORT char* vrn_expand(const char* str) {
  return vorn::allocated_variable_expand_for_file(str, nullptr);
}

VRN_EXPORT void vrn_add_function(const char* name, vrn_func_ptr func, unsigned int min_args,
                                 unsigned int max_args, unsigned int flags) {
  vorn::define_new_function(vorn::reading_file, name, min_args, max_args, flags, func);
}

}  // extern "C"
