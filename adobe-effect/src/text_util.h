// Text, clock and path helpers: UTF-8 inside the plug-in, wide text at Win32
// calls (UTF-16 on Windows, wchar_t here), the ANSI code page where the host
// shows parameter texts.
#pragma once

#include <cstdint>
#include <string>

namespace ulvo::adobe {

std::string Utf16ToUtf8(const std::wstring& text);
std::wstring Utf8ToUtf16(const std::string& text);                   // ill-formed bytes become U+FFFD
bool Utf8ToUtf16Strict(const std::string& text, std::wstring& out);  // refuses ill-formed bytes
std::string Utf8ToAnsi(const std::string& text);                     // unmappable characters become '?'
std::wstring DecimalText(uint32_t value);
int64_t NowMilliseconds();
std::string ModuleFolder();
std::string RendererLibraryPath();

}  // namespace ulvo::adobe
