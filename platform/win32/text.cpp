// UTF-8 <-> wide text for the Win32 calls.
#include "wide_text.h"

#include <cstring>

#include "utf8.h"

namespace ulvo::win32 {

std::string toUtf8(std::wstring_view wide) { return text::wideToUtf8(wide); }
std::wstring toWide(std::string_view text) { return text::utf8ToWide(text); }
bool isValidUtf8(std::string_view text) { return text::isValidUtf8(text); }

}  // namespace ulvo::win32

using namespace ulvo::win32;

namespace {

// Windows-1252 bytes 0x80..0x9F; 0 where the code page has no character.
constexpr char16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char toCp1252(wchar_t c) {
  // In these ranges the byte and the Unicode value are the same, so no lookup is needed.
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  // Looks the character up in the table and turns its position into a byte: 0x20AC is at index 0
  // and gives 0x80. Zero entries are skipped, as they stand for no character.
  for (int i = 0; i < 32; ++i)
    if (kCp1252High[i] != 0 && kCp1252High[i] == static_cast<char32_t>(c)) return static_cast<char>(0x80 + i);
  return '?';
}

wchar_t fromCp1252(unsigned char b) {
  if (b < 0x80 || b >= 0xA0) return b;
  // A byte without a character becomes U+FFFD: 0x81 is index 1, which holds 0.
  return kCp1252High[b - 0x80] ? static_cast<wchar_t>(kCp1252High[b - 0x80]) : L'\uFFFD';
}

}  // namespace

extern "C" {

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int bytes, LPWSTR wide, int wideChars) {
  if ((codePage != CP_UTF8 && codePage != CP_ACP) || text == nullptr || wideChars < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // -1: the text is NUL-terminated and the NUL is converted too.
  size_t length = bytes < 0 ? std::strlen(text) + 1 : static_cast<size_t>(bytes);
  std::string_view view(text, length);
  std::wstring out;
  if (codePage == CP_ACP) {
    // Read as unsigned char, so bytes from 0x80 up do not turn negative.
    for (unsigned char b : view) out += fromCp1252(b);
  } else {
    if ((flags & MB_ERR_INVALID_CHARS) && !isValidUtf8(view)) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
    out = toWide(view);
  }
  // A size of 0 asks only for the length needed, and the output buffer is not touched.
  if (wideChars == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(wideChars)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // No NUL is added here. "abc" passed with -1 yields 4 characters including the NUL, but passed
  // with 3 it yields 3 and no terminator.
  std::wmemcpy(wide, out.data(), out.size());
  return static_cast<int>(out.size());
}

int WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR wide, int wideChars, LPSTR text, int bytes, LPCSTR,
                        LPBOOL usedDefault) {
  if ((codePage != CP_UTF8 && codePage != CP_ACP) || wide == nullptr || bytes < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Cleared up front, so it stays FALSE for UTF-8, where no default character is counted.
  if (usedDefault) *usedDefault = FALSE;
  size_t length = wideChars < 0 ? std::wcslen(wide) + 1 : static_cast<size_t>(wideChars);
  std::wstring_view view(wide, length);
  std::string out;
  if (codePage == CP_ACP) {
    for (wchar_t c : view) {
      char b = toCp1252(c);
      // toCp1252 returns '?' both for a real question mark and for a character it cannot map;
      // comparing with the input tells them apart.
      if (b == '?' && c != L'?' && usedDefault) *usedDefault = TRUE;
      out += b;
    }
  } else {
    out = toUtf8(view);
  }
  if (bytes == 0) return static_cast<int>(out.size());
  // Checked before copying, so a buffer that is too small is left unchanged.
  if (out.size() > static_cast<size_t>(bytes)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(text, out.data(), out.size());
  return static_cast<int>(out.size());
}

}  // extern "C"
