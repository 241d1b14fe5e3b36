// SDDL conversions of Windows security (platform/winsecurity): SID strings and
// security descriptor strings with owner, group and a discretionary list.
#pragma once

#include <securitybaseapi.h>

#define SDDL_REVISION_1 1u

#ifdef __cplusplus
extern "C" {
#endif

// Both results are freed with LocalFree.
BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* text);
BOOL ConvertStringSidToSidW(LPCWSTR text, PSID* sid);
BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR text, DWORD revision,
                                                          PSECURITY_DESCRIPTOR* descriptor, PULONG size);

#ifdef __cplusplus
}
#endif
