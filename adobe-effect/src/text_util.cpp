/*
 * Converts text between UTF-8, wide strings and the ANSI code page, and supplies the clock and the
 * folder this module was loaded from. The UTF-8 and wide conversions rest on the text helpers; the
 * ANSI one goes through wide text first, since Win32 converts to a code page only from there.
 */
#include "text_util.h"

#include <windows.h>

#include <chrono>
#include <vector>

#include "utf8.h"

namespace ulvo::adobe {

std::string Utf16ToUtf8(const std::wstring& text) { return text::wideToUtf8(text); }

std::wstring Utf8ToUtf16(const std::string& text) { return text::utf8ToWide(text); }

// Empty input is refused as well, so true means out holds at least one character.
bool Utf8ToUtf16Strict(const std::string& text, std::wstring& out) {
  bool sawInvalid = false;
  out = text::utf8ToWide(text, &sawInvalid);
  if (sawInvalid) out.clear();
  return !sawInvalid && !out.empty();
}

std::string Utf8ToAnsi(const std::string& text) {
  std::wstring wide = Utf8ToUtf16(text);
  if (wide.empty()) return {};
  // The first call only measures. The length is passed explicitly, so no terminating zero is
  // counted or written.
  int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring DecimalText(uint32_t value) { return std::to_wstring(value); }

// This is wall-clock time and can jump when the system clock is set.
int64_t NowMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Looks up the module by the address of this very function, which finds the library holding this
// code and not the host's executable. The reference count is left alone, so there is no handle to
// release. The result keeps its trailing separator, which RendererLibraryPath relies on when it
// appends the file name.
std::string ModuleFolder() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&ModuleFolder), &module))
    return {};
  std::vector<wchar_t> buffer(32768);
  DWORD n = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
  std::wstring path(buffer.data(), n);
  size_t separator = path.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return {};
  return Utf16ToUtf8(path.substr(0, separator + 1));
}

std::string RendererLibraryPath() { return ModuleFolder() + "ulvove_graphics.dll"; }

}  // namespace ulvo::adobe
