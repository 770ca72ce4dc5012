// UTF-8 at the edge of the wide services.
#include "wide.h"

#include <windows.h>

#include <cwchar>

namespace vorn {

std::wstring to_wide(std::string_view utf8) {
  std::wstring out;
  if (utf8.empty()) return out;
  const int len = static_cast<int>(utf8.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), len, nullptr, 0);
  if (n <= 0) return out;
  out.resize(static_cast<std::size_t>(n));
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), len, out.data(), n);
  return out;
}

std::string to_utf8(std::wstring_view wide) {
  std::string out;
  if (wide.empty()) return out;
  const int len = static_cast<int>(wide.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return out;
  out.resize(static_cast<std::size_t>(n));
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), len, out.data(), n, nullptr, nullptr);
  return out;
}

namespace {

// Below this many characters of full name every service takes the name as
// it is (directories are the strictest: 260 less room for an 8.3 name).
constexpr std::size_t short_name_limit = MAX_PATH - 12;

bool has_prefix(const std::wstring& name) {
  return name.size() >= 4 && (name[0] == L'\\' || name[0] == L'/') &&
         (name[1] == L'\\' || name[1] == L'/') && (name[2] == L'?' || name[2] == L'.') &&
         (name[3] == L'\\' || name[3] == L'/');
}

bool is_relative(const std::wstring& name) {
  if (name.size() >= 2 && name[1] == L':')
    return name.size() < 3 || (name[2] != L'\\' && name[2] != L'/');
  return name.empty() || (name[0] != L'\\' && name[0] != L'/');
}

}  // namespace

bool full_name(const std::wstring& name, std::wstring* full) {
  const DWORD need = ::GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (need == 0) return false;
  full->assign(need, L'\0');
  const DWORD got = ::GetFullPathNameW(name.c_str(), need, full->data(), nullptr);
  if (got == 0 || got >= need) return false;
  full->resize(got);
  return true;
}

std::wstring wide_path(const char* path) {
  std::wstring name = to_wide(path);
  if (has_prefix(name)) return name;
  std::size_t full_len = name.size();
  if (is_relative(name)) full_len += ::GetCurrentDirectoryW(0, nullptr);
  if (full_len < short_name_limit) return name;

  std::wstring full;
  if (!full_name(name, &full)) return name;
  if (full.size() < short_name_limit) return full;
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string system_message(unsigned long code) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                       FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring_view view(text != nullptr ? text : L"", n);
  // The system ends its texts with CR LF (and sometimes a blank); they are
  // embedded in our own messages, so the line end is the caller's.
  while (!view.empty() && (view.back() == L'\r' || view.back() == L'\n' || view.back() == L' '))
    view.remove_suffix(1);
  std::string out = to_utf8(view);
  if (text != nullptr) ::LocalFree(text);
  return out;
}

}  // namespace vorn
