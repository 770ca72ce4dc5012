// The seam between the core's text, UTF-8 bytes, and the system's wide
// (UTF-16) services.  The platform layer calls the W forms through these:
// they take UTF-8 whatever the ANSI code page is, and names past 260
// characters once given the \\?\ prefix.
#ifndef VORN_W32_WIDE_H
#define VORN_W32_WIDE_H

#include <string>
#include <string_view>

namespace vorn {

// UTF-8 to UTF-16 and back; an invalid sequence becomes U+FFFD.
std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

// The full name of NAME (the working directory's, for a relative one,
// and without "." or ".."), with backslashes; false when there is none.
bool full_name(const std::wstring& name, std::wstring* full);

// A file name for the wide file services: as given when its full name is
// short, else the full name with the \\?\ prefix (\\?\UNC\ for a share),
// which lifts the 260-character limit.
std::wstring wide_path(const char* path);

// The system's message text for error CODE in UTF-8, without the line end
// the system adds; empty when it has none.
std::string system_message(unsigned long code);

}  // namespace vorn

#endif  // VORN_W32_WIDE_H
