// Windows security over POSIX: access tokens, SIDs (a Unix user is the SID
// S-1-22-1-<uid>, as Samba maps them), self-relative security descriptors,
// files created with a descriptor, and named mutexes. Implemented in
// platform/winsecurity.
#pragma once

#include <winbase.h>

typedef PVOID PSID;
typedef PVOID PSECURITY_DESCRIPTOR;
typedef HANDLE* PHANDLE;
typedef void* LPOVERLAPPED;

typedef struct _SID_AND_ATTRIBUTES {
  PSID Sid;
  DWORD Attributes;
} SID_AND_ATTRIBUTES;

typedef struct _TOKEN_USER {
  SID_AND_ATTRIBUTES User;
} TOKEN_USER, *PTOKEN_USER;

typedef enum _TOKEN_INFORMATION_CLASS { TokenUser = 1 } TOKEN_INFORMATION_CLASS;

#define TOKEN_QUERY 0x0008u

// Access rights, dispositions and attributes of CreateFileW.
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_ALL_ACCESS 0x001F01FFu
#define FILE_GENERIC_READ 0x00120089u
#define FILE_GENERIC_WRITE 0x00120116u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u

// Named objects: "Global\" and "Local\" names live in the user's own folder.
#define CREATE_MUTEX_INITIAL_OWNER 0x00000001u
#define SYNCHRONIZE 0x00100000u
#define MUTEX_ALL_ACCESS 0x001F0001u

#ifdef __cplusplus
extern "C" {
#endif

BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token);
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID buffer, DWORD size, PDWORD returnLength);
BOOL IsValidSid(PSID sid);
BOOL EqualSid(PSID a, PSID b);
DWORD GetLengthSid(PSID sid);

// Paths accept "\" and "/" as separators, as Win32 does. Files are never
// followed through a symbolic link; a descriptor maps onto the mode bits.
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flags, HANDLE templateFile);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes, LPDWORD written, LPOVERLAPPED overlapped);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytes, LPDWORD read, LPOVERLAPPED overlapped);
BOOL DeleteFileW(LPCWSTR name);
BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES security);

// A named mutex lives while any process holds a handle to it; a second
// creation answers the existing object with ERROR_ALREADY_EXISTS.
HANDLE CreateMutexExW(LPSECURITY_ATTRIBUTES security, LPCWSTR name, DWORD flags, DWORD desiredAccess);

#ifdef __cplusplus
}
#endif
