// Search-path helpers shared beyond vpath.cc.
#ifndef VORN_VPATH_H
#define VORN_VPATH_H

namespace vorn {

// Rewrite a directory list in place so that TO_DELIM separates its
// elements: blanks, `:` and `;` all separate.  With DRIVES, a single letter
// followed by `:` is a drive prefix and its colon is kept (`C:/src`).
void convert_vpath_list(char* path, char to_delim, bool drives);

}  // namespace vorn

#endif  // VORN_VPATH_H
