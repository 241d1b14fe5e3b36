// Conversions between UTF-8 and the wide strings of the Win32 calls (UTF-32 here,
// since wchar_t is 32 bits on Linux). Invalid UTF-8 becomes U+FFFD.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace ulvo::win32 {

std::string toUtf8(std::wstring_view wide);
inline std::string toUtf8(LPCWSTR wide) { return wide ? toUtf8(std::wstring_view(wide)) : std::string(); }
std::wstring toWide(std::string_view text);
bool isValidUtf8(std::string_view text);

}  // namespace ulvo::win32
