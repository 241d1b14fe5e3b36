/*
 * Appends timestamped lines to a log file under the local application data folder and reads
 * numeric settings from the current user's registry key. Each line opens, extends and closes the
 * file under one lock, so threads of this process can't interleave their lines, and a file that
 * won't open just drops the line. Settings are read afresh at each call, except the debug switch,
 * which keeps the value found at its first use. The size and cap getters share one helper that
 * bounds what the user stored.
 */
#include "plugin_log.h"

#include "pictures.h"
#include "template_loader.h"
#include "text_util.h"

#include <windows.h>
#include <winreg.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace ulvo::adobe {

namespace {

constexpr wchar_t kSettingsKey[] = L"Software\\Ulvo\\Ulvo Graphic";

// A stored 0 is a value like others, not "unset": CacheMB 0 gives 64, while a missing CacheMB
// gives 512.
uint32_t clampedSetting(const wchar_t* name, uint32_t fallback, uint32_t low, uint32_t high) {
  std::optional<uint32_t> value = ReadSettingDword(name);
  return value ? std::clamp(*value, low, high) : fallback;
}

}  // namespace

std::optional<std::string> LocalAppDataFolder() {
  wchar_t buffer[260];
  DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", buffer, 260);
  // On success n leaves out the terminator. When the buffer is too small, n is the size needed, so
  // 260 or more means the buffer holds no usable path.
  if (n == 0 || n >= 260) return std::nullopt;
  std::string folder = Utf16ToUtf8(std::wstring(buffer, n));
  if (folder.empty()) return std::nullopt;
  if (folder.back() != '/' && folder.back() != '\\') folder += '/';
  return folder;
}

void WriteLogLine(const std::string& text) {
  static std::mutex logLock;
  std::lock_guard lock(logLock);
  std::optional<std::string> base = LocalAppDataFolder();
  if (!base) return;
  std::string folder = *base + "Ulvo";
  ::mkdir(folder.c_str(), 0700);  // an existing folder or a failure is ignored
  FILE* file = std::fopen((folder + "/ulvo-graphic.log").c_str(), "ab");
  if (!file) return;
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t seconds = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  // Taken from the same clock reading as the seconds, so both parts of the stamp belong to one
  // moment.
  unsigned ms = static_cast<unsigned>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  std::fprintf(file, "%04u-%02u-%02u %02u:%02u:%02u.%03u t%lu %s\r\n", unsigned(local.tm_year + 1900),
               unsigned(local.tm_mon + 1), unsigned(local.tm_mday), unsigned(local.tm_hour), unsigned(local.tm_min),
               unsigned(local.tm_sec), ms, static_cast<unsigned long>(GetCurrentThreadId()), text.c_str());
  std::fclose(file);
}

void LogError(const std::string& text) { WriteLogLine("error: " + text); }

void LogDebug(const std::string& text) {
  if (DebugLogEnabled()) WriteLogLine(text);
}

bool DebugLogEnabled() {
  static const bool enabled = [] {
    std::optional<uint32_t> value = ReadSettingDword(L"DebugLog");
    return value && *value != 0;
  }();
  return enabled;
}

std::optional<uint32_t> ReadSettingDword(const wchar_t* name) {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return value;
}

uint32_t CacheMegabytes() { return clampedSetting(L"CacheMB", 512, 64, 16384); }
uint32_t PoolCapSetting() { return clampedSetting(L"PoolCap", 4, 2, 16); }
uint32_t TemplateCacheMegabytes() {
  return clampedSetting(L"TemplateCacheMB", TemplateLoader::kDefaultCacheMegabytes, 16, 16384);
}
uint32_t PictureCacheMegabytes() { return clampedSetting(L"PictureCacheMB", kDefaultPictureCacheMegabytes, 16, 16384); }

}  // namespace ulvo::adobe
