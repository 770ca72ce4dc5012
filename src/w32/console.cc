// The console's code pages, and batch files that cmd.exe reads as UTF-8.
#include "console.h"

#include <windows.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "../os.h"

namespace vorn {

namespace {

// The code pages found at the start, while ours are in force (0: untouched).
UINT saved_output_cp = 0;
UINT saved_input_cp = 0;

}  // namespace

// The input code page too: cmd.exe, started by us, reads batch files in
// the console's code page, and with both in UTF-8 it needs no "chcp" that
// would change the console under the other jobs running beside it.
void console_use_utf8() {
  // No console (0), or one in UTF-8 already: nothing to do or undo.
  const UINT out = ::GetConsoleOutputCP();
  if (out != 0 && out != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) saved_output_cp = out;
  const UINT in = ::GetConsoleCP();
  if (in != 0 && in != CP_UTF8 && ::SetConsoleCP(CP_UTF8)) saved_input_cp = in;
  if (saved_output_cp != 0 || saved_input_cp != 0) std::atexit(console_restore);
}

void console_restore() {
  if (saved_output_cp != 0) ::SetConsoleOutputCP(saved_output_cp);
  if (saved_input_cp != 0) ::SetConsoleCP(saved_input_cp);
  saved_output_cp = saved_input_cp = 0;
}

// cmd.exe decodes each line of a batch file when it reaches it, in its own
// code page, which it takes from the console when it starts and changes on
// "chcp".  With our UTF-8 console it reads UTF-8 already.  Otherwise (the
// console could not be switched, or a recipe switched it back) the file
// switches first and puts the console's code page back at its end, keeping
// the commands' status.  Where chcp refuses UTF-8 (no console, or Wine's
// cmd.exe) the switch fails quietly and "(call )" clears the status it
// left, so the commands run as they would without it.
std::string os_batch_file(std::string_view commands) {
  std::string text = "@echo off\n";
  const UINT cp = ::GetConsoleOutputCP();
  if (cp == CP_UTF8 && ::GetConsoleCP() == CP_UTF8) {
    text += commands;
    return text;
  }
  text += "chcp 65001 >nul 2>nul\n(call )\n";
  text += commands;
  if (cp != 0) {
    text += "set vorn_status=%errorlevel%\n";
    text += "chcp " + std::to_string(cp) + " >nul 2>nul\n";
    text += "exit /b %vorn_status%\n";
  }
  return text;
}

}  // namespace vorn

