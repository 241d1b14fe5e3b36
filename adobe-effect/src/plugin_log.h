// The plug-in's log file (%LOCALAPPDATA%\Ulvo\ulvo-graphic.log) and its settings
// (REG_DWORD values under Software\Ulvo\Ulvo Graphic of the current user).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ulvo::adobe {

void WriteLogLine(const std::string& text);
void LogError(const std::string& text);
void LogDebug(const std::string& text);
// The DebugLog setting, read once per process.
bool DebugLogEnabled();

// A DWORD under the plug-in's key; none when missing or of another type.
std::optional<uint32_t> ReadSettingDword(const wchar_t* name);
uint32_t CacheMegabytes();          // CacheMB, 512, clamped to 64..16384
uint32_t PoolCapSetting();          // PoolCap, 4, clamped to 2..16
uint32_t TemplateCacheMegabytes();  // TemplateCacheMB, 1024, clamped to 16..16384
uint32_t PictureCacheMegabytes();   // PictureCacheMB, 256, clamped to 16..16384

// Folder of LOCALAPPDATA with a trailing separator, or none when unset or too long.
std::optional<std::string> LocalAppDataFolder();

}  // namespace ulvo::adobe
