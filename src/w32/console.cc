// The console's code page, and batch files that cmd.exe reads as UTF-8.
#include "console.h"

#include <windows.h>

#include <string>
#include <string_view>

#include "../os.h"

namespace vorn {

namespace {

// The output code page found at the start, while ours is in force.
UINT saved_output_cp = 0;

// The process's end (exit, _Exit, ExitProcess) reaches the executable's TLS
// callbacks, so the console is restored on every path that does not
// terminate the process from outside: after a fatal signal as well.
void NTAPI at_process_detach(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_PROCESS_DETACH) console_restore();
}

}  // namespace

void console_use_utf8() {
  // No console (0), or one in UTF-8 already: nothing to do or undo.
  const UINT cp = ::GetConsoleOutputCP();
  if (cp == 0 || cp == CP_UTF8) return;
  if (::SetConsoleOutputCP(CP_UTF8)) saved_output_cp = cp;
}

void console_restore() {
  if (saved_output_cp == 0) return;
  ::SetConsoleOutputCP(saved_output_cp);
  saved_output_cp = 0;
}

// cmd.exe decodes each line of a batch file when it reaches it, in its own
// code page, which it takes from the console's output code page when it
// starts and changes on "chcp".  With our UTF-8 console it reads UTF-8
// already; otherwise the file switches first and puts the console's code
// page back at its end, keeping the commands' status.  Where chcp refuses
// UTF-8 (no console, or Wine's cmd.exe) the switch fails quietly and
// "(call )" clears the status it left, so the commands run as before.
std::string os_batch_file(std::string_view commands) {
  std::string text = "@echo off\n";
  const UINT cp = ::GetConsoleOutputCP();
  if (cp == CP_UTF8) {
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

// The TLS callback list of the executable; the name keeps the linker from
// dropping it.
extern "C" {
__attribute__((section(".CRT$XLV"), used))
const PIMAGE_TLS_CALLBACK vorn_console_tls_callback = vorn::at_process_detach;
}
