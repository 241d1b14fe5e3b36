// The current user's registry over a settings file in .reg text form:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\Ulvo\Ulvo Graphic]
//   "CacheMB"=dword:00000200
//   "Name"="text"
//
// Keys and value names compare without regard to ASCII case, as Windows does.
// Writes rewrite the whole file through a temporary and a rename.
#include <winreg.h>

#include "wide_text.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

namespace {

// type tells which member holds the data: dword for REG_DWORD, text in UTF-8 for REG_SZ. No other
// type gets into a hive.
struct Value {
  DWORD type = REG_NONE;
  DWORD dword = 0;
  std::string text;
};

// Being the order of both maps, this makes a lookup of cachemb find CacheMB. Overwriting a value
// keeps the spelling under which it was first stored.
struct NoCase {
  bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};

using Key = std::map<std::string, Value, NoCase>;
using Hive = std::map<std::string, Key, NoCase>;

// Held from readHive to the end of writeHive, so that two threads cannot both start from the old
// file and lose one of the changes.
std::mutex hiveLock;

// An empty variable counts as unset. The environment is read on every call, so a changed folder
// takes effect at the next registry access.
std::string settingsFolder() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return std::string(xdg) + "/ulvo";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.config/ulvo";
}

std::string settingsPath() { return settingsFolder() + "/registry.reg"; }

// On entry i is at the opening quote, on return just past the closing one. If the closing quote is
// missing, i ends beyond the string, which is why readHive compares it with the size before
// looking for the equals sign.
std::string unquote(const std::string& s, size_t& i) {
  std::string out;
  for (++i; i < s.size() && s[i] != '"'; ++i) {
    // A backslash is dropped and the character after it taken as it is, which undoes quote().
    if (s[i] == '\\' && i + 1 < s.size()) ++i;
    out += s[i];
  }
  ++i;
  return out;
}

std::string quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A missing file gives an empty hive. Lines that cannot be read are skipped, and because writeHive
// writes only what was loaded, they are gone after the next write.
Hive readHive() {
  Hive hive;
  std::ifstream in(settingsPath());
  std::string line, section;
  while (std::getline(in, line)) {
    // The file has CR LF line ends and getline removes only the LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    // This passes over the version header, comments and any value that stands before the first
    // key.
    if (section.empty() || line.empty() || line[0] != '"') continue;
    size_t i = 0;
    std::string name = unquote(line, i);
    if (i >= line.size() || line[i] != '=') continue;
    std::string data = line.substr(i + 1);
    Value v;
    // The prefix has 6 characters and the number exactly 8 digits, hence 14. A short form such as
    // dword:zz fails here and is skipped.
    if (data.rfind("dword:", 0) == 0 && data.size() == 14) {
      char* end = nullptr;
      unsigned long n = std::strtoul(data.c_str() + 6, &end, 16);
      // Parsing stopped before the end, so one of the eight characters was not a hex digit.
      if (*end != 0) continue;
      v.type = REG_DWORD;
      v.dword = static_cast<DWORD>(n);
    } else if (!data.empty() && data[0] == '"') {
      size_t j = 0;
      v.type = REG_SZ;
      v.text = unquote(data, j);
    } else {
      continue;  // other value kinds are not kept
    }
    // The key comes into being with its first value, so a section without values leaves no trace.
    // Of repeated names the last one wins.
    hive[section][name] = v;
  }
  return hive;
}

// The results of mkdir are not checked, since the folders usually exist; if one cannot be made,
// opening the temporary file fails instead.
bool writeHive(const Hive& hive) {
  std::string folder = settingsFolder();
  std::string parent = folder.substr(0, folder.find_last_of('/'));
  ::mkdir(parent.c_str(), 0700);
  ::mkdir(folder.c_str(), 0700);
  std::ostringstream out;
  out << "Windows Registry Editor Version 5.00\r\n";
  for (const auto& [section, values] : hive) {
    out << "\r\n[" << section << "]\r\n";
    for (const auto& [name, v] : values) {
      out << quote(name) << "=";
      if (v.type == REG_DWORD) {
        // Eight digits and the terminator. The zero padding is required, as readHive accepts no
        // other length.
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08x", v.dword);
        out << "dword:" << hex;
      } else {
        out << quote(v.text);
      }
      out << "\r\n";
    }
  }
  std::string temp = settingsPath() + ".tmp";
  {
    // The inner scope closes the file before it is renamed.
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    file << out.str();
    if (!file) return false;
  }
  // The rename replaces the old file in one step, so a reader sees either the old settings or the
  // new ones in full.
  return std::rename(temp.c_str(), settingsPath().c_str()) == 0;
}

// Returns an empty string for any root but the current user's, which the callers turn into
// ERROR_INVALID_HANDLE. A null or empty subkey names the root itself.
std::string keyName(HKEY root, LPCWSTR subKey) {
  if (root != HKEY_CURRENT_USER) return {};
  std::string name = "HKEY_CURRENT_USER";
  if (subKey && *subKey) name += "\\" + ulvo::win32::toUtf8(subKey);
  return name;
}

}  // namespace

extern "C" {

LSTATUS RegGetValueW(HKEY root, LPCWSTR subKey, LPCWSTR valueName, DWORD flags, LPDWORD type, PVOID data,
                     LPDWORD dataSize) {
  std::string key = keyName(root, subKey);
  if (key.empty()) return ERROR_INVALID_HANDLE;
  std::lock_guard lock(hiveLock);
  Hive hive = readHive();
  auto k = hive.find(key);
  if (k == hive.end()) return ERROR_FILE_NOT_FOUND;
  // A null value name means the key's default value, stored under the empty name.
  auto v = k->second.find(valueName ? ulvo::win32::toUtf8(valueName) : std::string());
  if (v == k->second.end()) return ERROR_FILE_NOT_FOUND;
  const Value& value = v->second;
  // The caller's flags must allow the stored type; nothing is converted between text and number.
  DWORD wanted = value.type == REG_DWORD ? RRF_RT_REG_DWORD : RRF_RT_REG_SZ;
  if (!(flags & wanted)) return ERROR_UNSUPPORTED_TYPE;
  if (type) *type = value.type;
  std::wstring wide = ulvo::win32::toWide(value.text);
  // The size is in bytes and includes the terminator: the text 512 needs four wchar_t.
  DWORD needed = value.type == REG_DWORD ? sizeof(DWORD) : static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t));
  // With neither a buffer nor a size this is a plain check that the value exists and has an
  // allowed type.
  if (!dataSize) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  if (!data) {
    *dataSize = needed;
    return ERROR_SUCCESS;
  }
  // Nothing is copied in part; the caller gets the size to allocate for a second call.
  if (*dataSize < needed) {
    *dataSize = needed;
    return ERROR_MORE_DATA;
  }
  if (value.type == REG_DWORD)
    std::memcpy(data, &value.dword, sizeof(DWORD));
  else
    std::memcpy(data, wide.c_str(), needed);
  *dataSize = needed;
  return ERROR_SUCCESS;
}

LSTATUS RegSetKeyValueW(HKEY root, LPCWSTR subKey, LPCWSTR valueName, DWORD type, LPCVOID data, DWORD dataSize) {
  std::string key = keyName(root, subKey);
  if (key.empty()) return ERROR_INVALID_HANDLE;
  Value v;
  v.type = type;
  if (type == REG_DWORD) {
    if (!data || dataSize != sizeof(DWORD)) return ERROR_INVALID_PARAMETER;
    std::memcpy(&v.dword, data, sizeof(DWORD));
  } else if (type == REG_SZ) {
    if (!data) return ERROR_INVALID_PARAMETER;
    // The length stops at the first terminator or at dataSize, so text passed without a terminator
    // is not read past its end.
    v.text = ulvo::win32::toUtf8(std::wstring_view(
        static_cast<const wchar_t*>(data), wcsnlen(static_cast<const wchar_t*>(data), dataSize / sizeof(wchar_t))));
  } else {
    return ERROR_INVALID_PARAMETER;
  }
  std::lock_guard lock(hiveLock);
  Hive hive = readHive();
  hive[key][valueName ? ulvo::win32::toUtf8(valueName) : std::string()] = v;
  return writeHive(hive) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LSTATUS RegDeleteKeyValueW(HKEY root, LPCWSTR subKey, LPCWSTR valueName) {
  std::string key = keyName(root, subKey);
  if (key.empty()) return ERROR_INVALID_HANDLE;
  std::lock_guard lock(hiveLock);
  Hive hive = readHive();
  auto k = hive.find(key);
  // If nothing was erased the file is left as it is.
  if (k == hive.end() || k->second.erase(valueName ? ulvo::win32::toUtf8(valueName) : std::string()) == 0)
    return ERROR_FILE_NOT_FOUND;
  return writeHive(hive) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

}  // extern "C"
