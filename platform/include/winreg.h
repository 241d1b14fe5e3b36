// Registry reads and writes of the current user, over a per-user settings file
// in the Windows .reg text format: $XDG_CONFIG_HOME/ulvo/registry.reg (default
// ~/.config/ulvo/registry.reg). Implemented in platform/registry.
#pragma once

#include <windows.h>

typedef struct HKEY__* HKEY;
typedef LONG LSTATUS;

#define HKEY_CURRENT_USER ((HKEY)(uintptr_t)0x80000001u)

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_DWORD 4u

#define RRF_RT_REG_SZ 0x00000002u
#define RRF_RT_REG_DWORD 0x00000010u
#define RRF_RT_ANY 0x0000FFFFu

#define ERROR_MORE_DATA 234u
#define ERROR_UNSUPPORTED_TYPE 1630u

#ifdef __cplusplus
extern "C" {
#endif

// Reads a value under root\subKey. With RRF_RT_REG_DWORD the value must be a
// DWORD (ERROR_UNSUPPORTED_TYPE otherwise); a missing key or value is
// ERROR_FILE_NOT_FOUND.
LSTATUS RegGetValueW(HKEY root, LPCWSTR subKey, LPCWSTR value, DWORD flags, LPDWORD type, PVOID data, LPDWORD dataSize);
// Writes a REG_DWORD or REG_SZ value, creating the key.
LSTATUS RegSetKeyValueW(HKEY root, LPCWSTR subKey, LPCWSTR valueName, DWORD type, LPCVOID data, DWORD dataSize);
LSTATUS RegDeleteKeyValueW(HKEY root, LPCWSTR subKey, LPCWSTR valueName);

#ifdef __cplusplus
}
#endif
