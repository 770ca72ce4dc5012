// Error texts of the system, for the process layer's reports.
#include <windows.h>

#include <cstdio>
#include <string>

#include "../../makeint.h"
#include "../wide.h"
#include "sub_proc.h"

namespace vorn {

const char* map_windows32_error_to_string(unsigned long ercode) {
  static char szMessageBuffer[512];
  // Codes this high are not system errors: something went badly wrong.
  if (ercode > 10000) fatal(NILF, "Error %ld", static_cast<long>(ercode));

  // In UTF-8 like the rest of our messages; a text too long for the buffer
  // is cut at a character boundary.
  const std::string text = system_message(ercode);
  if (text.empty()) {
    std::snprintf(szMessageBuffer, sizeof szMessageBuffer, "Error %ld", static_cast<long>(ercode));
    return szMessageBuffer;
  }
  std::size_t n = text.size() < sizeof szMessageBuffer ? text.size() : sizeof szMessageBuffer - 1;
  while (n < text.size() && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.copy(szMessageBuffer, n);
  szMessageBuffer[n] = '\0';
  return szMessageBuffer;
}

}  // namespace vorn
