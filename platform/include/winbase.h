// Base Win32 types and calls the security, crypto and HTTP stand-ins share:
// FILETIME, LocalAlloc/LocalFree, the system time, the computer name and the
// process priority class. Implemented in platform/winsecurity over POSIX.
#pragma once

#include <windows.h>

#ifndef DWORD_PTR_DEFINED
#define DWORD_PTR_DEFINED
typedef ULONG_PTR DWORD_PTR;
#endif
typedef HANDLE HLOCAL;
typedef ULONG* PULONG;
typedef DWORD* PDWORD;

// 100-nanosecond intervals since 1601-01-01 UTC.
typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

#define LMEM_FIXED 0x0000u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

#define MAX_COMPUTERNAME_LENGTH 15
#define BELOW_NORMAL_PRIORITY_CLASS 0x00004000u
#define NORMAL_PRIORITY_CLASS 0x00000020u

#define ERROR_INVALID_DATA 13u
#define ERROR_FILE_EXISTS 80u
#define ERROR_BUFFER_OVERFLOW 111u
#define ERROR_NO_TOKEN 1008u
#define ERROR_INVALID_OWNER 1307u
#define ERROR_INVALID_SID 1337u
#define ERROR_INVALID_SECURITY_DESCR 1338u
#define ERROR_NONE_MAPPED 1332u

#ifdef __cplusplus
extern "C" {
#endif

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
HLOCAL LocalFree(HLOCAL memory);
void GetSystemTimeAsFileTime(LPFILETIME time);
// The NetBIOS name: the host name cut to 15 characters, in upper case.
BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size);
BOOL SetPriorityClass(HANDLE process, DWORD priorityClass);

#ifdef __cplusplus
}
#endif
