// Shell known folders over the XDG base directory rules: LocalAppData is
// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share, made
// owner-only when missing.
#include <shlobj.h>

#include "wide_text.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

extern "C" {

LPVOID CoTaskMemAlloc(SIZE_T bytes) { return std::malloc(bytes ? bytes : 1); }
void CoTaskMemFree(LPVOID memory) { std::free(memory); }

}  // extern "C"

namespace {

HRESULT fromErrno(int e) {
  switch (e) {
    case EACCES:
    case EPERM:
    case EROFS:
      return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    case ENOMEM:
      return E_OUTOFMEMORY;
    default:
      return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  }
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes the folder and any missing folder above it below `base` (owner-only,
// as the base directory rules ask); `base` itself must exist.
HRESULT makeFolder(const std::string& base, const std::string& folder) {
  if (!isDirectory(base)) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  for (size_t at = base.size(); at != std::string::npos; at = folder.find('/', at + 1)) {
    std::string part = folder.substr(0, at);
    if (part.size() > base.size() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return fromErrno(errno);
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fromErrno(errno);
  return isDirectory(folder) ? S_OK : HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

}  // namespace

// On Windows the local application data folder always exists, so it is made
// here when it is missing, whatever the flags.
HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD, HANDLE, PWSTR* path) {
  if (path == nullptr) return E_INVALIDARG;
  *path = nullptr;
  if (std::memcmp(&id, &FOLDERID_LocalAppData, sizeof id) != 0) return E_INVALIDARG;
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  std::string folder, base;
  if (data && data[0] == '/') {
    folder = data;
    base = "/";
  } else if (home && home[0] == '/') {
    base = home;
    folder = base + "/.local/share";
  } else {
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (!isDirectory(folder)) {
    if (HRESULT made = makeFolder(base, folder); FAILED(made)) return made;
  }
  std::wstring wide = ulvo::win32::toWide(folder);
  *path = static_cast<PWSTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(wchar_t)));
  if (*path == nullptr) return E_OUTOFMEMORY;
  std::wmemcpy(*path, wide.c_str(), wide.size() + 1);
  return S_OK;
}
