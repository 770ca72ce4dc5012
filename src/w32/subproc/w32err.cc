// Error texts of the system, for the process layer's reports.
#include <windows.h>

#include "../../makeint.h"
#include "sub_proc.h"

namespace vorn {

const char* map_windows32_error_to_string(unsigned long ercode) {
  static char szMessageBuffer[128];
  // Codes this high are not system errors: something went badly wrong.
  if (ercode > 10000) fatal(NILF, "Error %ld", static_cast<long>(ercode));

  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             ercode, LANG_NEUTRAL, szMessageBuffer, sizeof szMessageBuffer,
                             nullptr);
  if (n == 0) n = ::wsprintfA(szMessageBuffer, "Error %ld", static_cast<long>(ercode));
  // The system ends its texts with CR LF; they are embedded in our own
  // messages ("(Error 2: ...)"), so the line end is ours to add.
  while (n > 0 && (szMessageBuffer[n - 1] == '\r' || szMessageBuffer[n - 1] == '\n' ||
                   szMessageBuffer[n - 1] == ' '))
    szMessageBuffer[--n] = '\0';
  return szMessageBuffer;
}

}  // namespace vorn
