// Base Win32 calls over POSIX: local memory, the system time as FILETIME, the
// NetBIOS computer name and the process priority class.
#include <winbase.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <string>

extern "C" {

// A request for zero bytes allocates one, so a null result means only that memory ran out.
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  void* p = (flags & LMEM_ZEROINIT) ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
  if (p == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return p;
}

HLOCAL LocalFree(HLOCAL memory) {
  std::free(memory);
  return nullptr;
}

void GetSystemTimeAsFileTime(LPFILETIME time) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // A FILETIME counts 100 ns ticks from 1601, and 11644473600 is the number of seconds from then
  // to 1970. Unix time 0 therefore becomes 116444736000000000.
  uint64_t ticks = (static_cast<uint64_t>(now.tv_sec) + 11644473600ull) * 10000000ull + now.tv_nsec / 100;
  time->dwLowDateTime = static_cast<DWORD>(ticks);
  time->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size) {
  if (size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  std::string name(host);
  // Only the first DNS label is kept, cut to the NetBIOS limit: build-7.example.org becomes
  // BUILD-7 below.
  name = name.substr(0, name.find('.')).substr(0, MAX_COMPUTERNAME_LENGTH);
  // The size counts characters. For BUILD-7 a buffer of 7 fails and is told 8, with room for the
  // terminator, while success reports 7 without it.
  if (buffer == nullptr || *size <= name.size()) {
    *size = static_cast<DWORD>(name.size() + 1);
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  for (size_t i = 0; i < name.size(); ++i)
    buffer[i] = static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(name[i])));
  buffer[name.size()] = L'\0';
  *size = static_cast<DWORD>(name.size());
  return TRUE;
}

BOOL SetPriorityClass(HANDLE process, DWORD priorityClass) {
  if (process != GetCurrentProcess()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // -1 marks an unsupported class. Going back from 5 to 0 can be refused to an unprivileged
  // process, which ends as ERROR_ACCESS_DENIED.
  int nice = priorityClass == BELOW_NORMAL_PRIORITY_CLASS ? 5 : priorityClass == NORMAL_PRIORITY_CLASS ? 0 : -1;
  if (nice < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (setpriority(PRIO_PROCESS, 0, nice) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"
