// Pieces of the Windows process layer shared between its files.
#ifndef VORN_W32_SUBPROC_SUB_PROC_H
#define VORN_W32_SUBPROC_SUB_PROC_H

#include <string>

namespace vorn {

// The system's text for error ERCODE in UTF-8, in a static buffer.
const char* map_windows32_error_to_string(unsigned long ercode);

// The environment block for ARR: the entries sorted case-blind, each
// followed by a zero byte, one more at the end.  False when out of memory.
bool arr2envblk(char** arr, std::string* block);

// The command line for ARGV under the run-time's quoting rules, after
// SHELL_NAME and FULL_EXEC_PATH when an interpreter runs the program.
std::string make_command_line(const char* shell_name, const char* full_exec_path, char** argv);

}  // namespace vorn

#endif  // VORN_W32_SUBPROC_SUB_PROC_H
