// Vectored exception handling for the Linux build: AddVectoredExceptionHandler,
// RemoveVectoredExceptionHandler, RaiseException and DebugBreak, implemented in
// platform/seh over POSIX signals. Synchronous faults and traps (SIGTRAP from
// DebugBreak, SIGSEGV, SIGBUS, SIGILL, SIGFPE) and RaiseException pass through
// the registered handlers, first-registered-as-first in front, as a process-wide
// hook. C++ throws do not pass through them here (on Windows they do).
#pragma once

#include <windows.h>

#define EXCEPTION_CONTINUE_EXECUTION ((LONG)-1)
#define EXCEPTION_CONTINUE_SEARCH ((LONG)0)

#define EXCEPTION_NONCONTINUABLE 0x1u
#define EXCEPTION_MAXIMUM_PARAMETERS 15

#define EXCEPTION_ACCESS_VIOLATION ((DWORD)0xC0000005L)
#define EXCEPTION_BREAKPOINT ((DWORD)0x80000003L)
#define EXCEPTION_ILLEGAL_INSTRUCTION ((DWORD)0xC000001DL)
#define EXCEPTION_INT_DIVIDE_BY_ZERO ((DWORD)0xC0000094L)
#define EXCEPTION_IN_PAGE_ERROR ((DWORD)0xC0000006L)

typedef struct _EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  struct _EXCEPTION_RECORD* ExceptionRecord;
  PVOID ExceptionAddress;
  DWORD NumberParameters;
  ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
} EXCEPTION_RECORD, *PEXCEPTION_RECORD;

// The processor context is not captured here; ContextRecord is null.
typedef struct _CONTEXT CONTEXT, *PCONTEXT;

typedef struct _EXCEPTION_POINTERS {
  PEXCEPTION_RECORD ExceptionRecord;
  PCONTEXT ContextRecord;
} EXCEPTION_POINTERS, *PEXCEPTION_POINTERS;

#ifdef __cplusplus
extern "C" {
#endif

typedef LONG (*PVECTORED_EXCEPTION_HANDLER)(PEXCEPTION_POINTERS exceptionInfo);

// first != 0 puts the handler in front of those already registered. Returns a
// handle for RemoveVectoredExceptionHandler, or null when no slot is free.
PVOID AddVectoredExceptionHandler(ULONG first, PVECTORED_EXCEPTION_HANDLER handler);
ULONG RemoveVectoredExceptionHandler(PVOID handle);
// An exception that no handler continues ends the process, as an unhandled one does.
void RaiseException(DWORD code, DWORD flags, DWORD argumentCount, const ULONG_PTR* arguments);
void DebugBreak(void);

#ifdef __cplusplus
}
#endif
