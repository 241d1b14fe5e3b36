// FormatMessageA over the system's message table: the English texts of the
// system and Windows Sockets errors that the stand-ins report.
#include <windows.h>

#include <cstring>

namespace {

struct SystemMessage {
  DWORD code;
  const char* text;
};

// Searched from the top, with the first match winning, so a code should appear once. Texts are
// stored without a line break because FormatMessageA appends it.
constexpr SystemMessage kMessages[] = {
    {0, "The operation completed successfully."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {19, "The media is write protected."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {112, "There is not enough space on the disk."},
    {122, "The data area passed to a system call is too small."},
    {183, "Cannot create a file when that file already exists."},
    {203, "The system could not find the environment option that was entered."},
    {1337, "The security ID structure is invalid."},
    {10013, "An attempt was made to access a socket in a way forbidden by its access permissions."},
    {10022, "An invalid argument was supplied."},
    {10024, "Too many open sockets."},
    {10047, "An address incompatible with the requested protocol was used."},
    {10048, "Only one usage of each socket address (protocol/network address/port) is normally permitted."},
    {10049, "The requested address is not valid in its context."},
    {10055,
     "An operation on a socket could not be performed because the system lacked sufficient buffer space or "
     "because a queue was full."},
    {10093, "Either the application has not called WSAStartup, or WSAStartup failed."},
};

}  // namespace

// Returns the number of characters written without the NUL, or 0 with the reason in the last
// error.
extern "C" DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD id, DWORD, LPSTR buffer, DWORD size, va_list*) {
  // Only system texts written to a buffer of the caller's are supported; a request to allocate the
  // buffer is refused.
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) || buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // An HRESULT made from a Win32 error has that error's text.
  if ((id & 0xFFFF0000u) == 0x80070000u) id &= 0xFFFFu;
  // By now an HRESULT such as 0x80070005 has been cut down to 5 and finds "Access is denied."
  for (const SystemMessage& m : kMessages) {
    if (m.code != id) continue;
    // System texts end in a line break, as on Windows.
    size_t length = std::strlen(m.text) + 2;
    // length counts the line break but not the NUL, hence the extra 1. "Access is denied." has 17
    // characters, so length is 19 and the buffer needs 20. A text that does not fit is not written
    // in part.
    if (length + 1 > size) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    std::memcpy(buffer, m.text, length - 2);
    // Three bytes are copied: the line break and the literal's own NUL, which ends the string.
    std::memcpy(buffer + length - 2, "\r\n", 3);
    return static_cast<DWORD>(length);
  }
  SetLastError(ERROR_MR_MID_NOT_FOUND);
  return 0;
}
