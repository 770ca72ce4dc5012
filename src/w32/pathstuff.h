// Search-path lists and file names between the Unix-like and the Windows
// conventions.
#ifndef VORN_W32_PATHSTUFF_H
#define VORN_W32_PATHSTUFF_H

namespace vorn {

// Rewrite the list PATH in place so that TO_DELIM separates its elements;
// ":" may separate elements too, but not the one after a drive letter.
char* convert_Path_to_windows32(char* path, char to_delim);
// The same, after turning every blank into a separator (vpath lists).
char* convert_vpath_to_windows32(char* path, char to_delim);

}  // namespace vorn

#endif  // VORN_W32_PATHSTUFF_H
