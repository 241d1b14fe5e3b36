// Shell known folders over the XDG base directory rules: LocalAppData is
// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share.
#include <shlobj.h>

#include "wide_text.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

extern "C" {

LPVOID CoTaskMemAlloc(SIZE_T bytes) { return std::malloc(bytes ? bytes : 1); }
void CoTaskMemFree(LPVOID memory) { std::free(memory); }

}  // extern "C"

HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD flags, HANDLE, PWSTR* path) {
  if (path == nullptr) return E_INVALIDARG;
  *path = nullptr;
  if (std::memcmp(&id, &FOLDERID_LocalAppData, sizeof id) != 0) return E_INVALIDARG;
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  std::string folder;
  if (data && data[0] == '/') folder = data;
  else if (home && home[0] == '/') folder = std::string(home) + "/.local/share";
  else return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0) {
    if (!(flags & KF_FLAG_CREATE)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    std::string partial;
    for (size_t at = 1; at != std::string::npos; at = folder.find('/', at + 1)) ::mkdir(folder.substr(0, at).c_str(), 0700);
    ::mkdir(folder.c_str(), 0700);
    if (::stat(folder.c_str(), &st) != 0) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  }
  std::wstring wide = ulvo::win32::toWide(folder);
  *path = static_cast<PWSTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(wchar_t)));
  if (*path == nullptr) return E_OUTOFMEMORY;
  std::wmemcpy(*path, wide.c_str(), wide.size() + 1);
  return S_OK;
}
