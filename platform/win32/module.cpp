// Run-time library loading over dlopen/dlsym/dladdr.
//
// Windows names a library "name.dll"; here the same name maps to "libname.so",
// then "name.so", in the same folder, after the name as given. The folder of a
// library is searched for its own imports through its RUNPATH ($ORIGIN), which
// is how LOAD_WITH_ALTERED_SEARCH_PATH behaves on this platform.
#include "wide_text.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> candidateNames(const std::string& path) {
  std::vector<std::string> names{path};
  std::string folder, file = path;
  if (auto slash = path.find_last_of("/\\"); slash != std::string::npos) {
    folder = path.substr(0, slash + 1);
    file = path.substr(slash + 1);
  }
  if (file.size() > 4 && strcasecmp(file.c_str() + file.size() - 4, ".dll") == 0) {
    std::string stem = file.substr(0, file.size() - 4);
    names.push_back(folder + "lib" + stem + ".so");
    names.push_back(folder + stem + ".so");
  }
  return names;
}

HMODULE load(const std::string& path) {
  if (path.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  for (const std::string& name : candidateNames(path)) {
    if (void* module = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

}  // namespace

extern "C" {

HMODULE LoadLibraryA(LPCSTR fileName) { return fileName ? load(fileName) : nullptr; }
HMODULE LoadLibraryW(LPCWSTR fileName) { return fileName ? load(ulvo::win32::toUtf8(fileName)) : nullptr; }
HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE, DWORD) { return LoadLibraryW(fileName); }

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  if (module == nullptr || procName == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  void* symbol = dlsym(module, procName);
  if (symbol == nullptr) SetLastError(ERROR_PROC_NOT_FOUND);
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) { return module != nullptr && dlclose(module) == 0; }

BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module) {
  if (module == nullptr) return FALSE;
  *module = nullptr;
  std::string path;
  if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(moduleName), &info) == 0 || info.dli_fname == nullptr) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return FALSE;
    }
    path = info.dli_fname;
  } else if (moduleName != nullptr) {
    path = ulvo::win32::toUtf8(moduleName);
  }
  // RTLD_NOLOAD finds a loaded module without loading it; null path is the program.
  *module = dlopen(path.empty() ? nullptr : path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (*module == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  // dlopen took a reference; the handle is meant to be borrowed, as on Windows.
  if (flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) dlclose(*module);
  return TRUE;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
  std::string path;
  if (module == nullptr) {
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return 0;
    path.assign(buffer, static_cast<size_t>(n));
  } else {
    link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    path = map->l_name;
  }
  std::wstring wide = ulvo::win32::toWide(path);
  if (fileName == nullptr || size == 0) return 0;
  // Truncated names are NUL-terminated and report ERROR_INSUFFICIENT_BUFFER, as Windows does.
  if (wide.size() >= size) {
    std::wmemcpy(fileName, wide.c_str(), size - 1);
    fileName[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::wmemcpy(fileName, wide.c_str(), wide.size() + 1);
  return static_cast<DWORD>(wide.size());
}

}  // extern "C"
