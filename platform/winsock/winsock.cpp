// Windows Sockets 2 over POSIX sockets: errors map from errno to the WSA codes.
#include <winsock2.h>

#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

std::atomic<int> startups{0};
// Kept per thread, like errno, so a failure on one thread doesn't replace the code another is
// about to read. Zero means nothing is recorded.
thread_local int lastSocketError = 0;

// Several errno values can share one code: a bad descriptor reports the same as a non-socket, and
// a broken pipe the same as a reset. Values without a case are returned unchanged.
int wsaError(int e) {
  switch (e) {
    case EINTR:
      return WSAEINTR;
    case EBADF:
      return WSAENOTSOCK;
    case EACCES:
      return WSAEACCES;
    case EFAULT:
      return WSAEFAULT;
    case EINVAL:
      return WSAEINVAL;
    case EMFILE:
      return WSAEMFILE;
    case EAGAIN:
      return WSAETIMEDOUT;  // a blocking call whose time-out ran out
    case ENOTSOCK:
      return WSAENOTSOCK;
    case ENOPROTOOPT:
      return WSAENOPROTOOPT;
    case EAFNOSUPPORT:
      return WSAEAFNOSUPPORT;
    case EADDRINUSE:
      return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
      return WSAEADDRNOTAVAIL;
    case ENETDOWN:
      return WSAENETDOWN;
    case ECONNABORTED:
      return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE:
      return WSAECONNRESET;
    case ENOBUFS:
      return WSAENOBUFS;
    case ENOTCONN:
      return WSAENOTCONN;
    case ETIMEDOUT:
      return WSAETIMEDOUT;
    case ECONNREFUSED:
      return WSAECONNREFUSED;
    default:
      return e;
  }
}

// Must run directly after the failed call, before anything else can overwrite errno.
int fail() {
  lastSocketError = wsaError(errno);
  return SOCKET_ERROR;
}

}  // namespace

extern "C" {

// The major version is in the low byte: a request for 1.1 is 0x0101, gives 1 and is refused, with
// 2.2 reported as the version on offer. Errors are returned directly and not recorded, and only a
// successful call raises the count that WSACleanup lowers.
int WSAStartup(WORD version, LPWSADATA data) {
  if (data == nullptr) return WSAEFAULT;
  std::memset(data, 0, sizeof *data);
  data->wHighVersion = MAKEWORD(2, 2);
  if ((version & 0xFF) < 2) {
    data->wVersion = MAKEWORD(2, 2);
    return WSAVERNOTSUPPORTED;
  }
  data->wVersion = MAKEWORD(2, 2);
  std::strcpy(data->szDescription, "WinSock 2.0");
  std::strcpy(data->szSystemStatus, "Running");
  startups.fetch_add(1);
  return 0;
}

int WSACleanup(void) {
  if (startups.load() == 0) {
    lastSocketError = WSANOTINITIALISED;
    return SOCKET_ERROR;
  }
  startups.fetch_sub(1);
  return 0;
}

// Falls back to translating errno when no code is recorded, which covers calls that reach POSIX
// without passing through fail().
int WSAGetLastError(void) { return lastSocketError ? lastSocketError : wsaError(errno); }

int closesocket(SOCKET s) { return ::close(s) == 0 ? 0 : fail(); }

}  // extern "C"

// Overloads the POSIX function by taking const char*. Passing a const void* or a timeval pointer
// to the inner calls selects the system version instead of this one.
int setsockopt(SOCKET s, int level, int name, const char* value, int length) {
  if (level == SOL_SOCKET && (name == SO_RCVTIMEO || name == SO_SNDTIMEO)) {
    if (value == nullptr || length < static_cast<int>(sizeof(DWORD))) {
      lastSocketError = WSAEFAULT;
      return SOCKET_ERROR;
    }
    DWORD ms;
    std::memcpy(&ms, value, sizeof ms);
    // Winsock passes time-outs as milliseconds in a DWORD, POSIX wants seconds and microseconds:
    // 1500 becomes 1 s and 500000 us. Zero stays zero, which means no time-out on both sides.
    timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
    return ::setsockopt(s, level, name, &tv, sizeof tv) == 0 ? 0 : fail();
  }
  // Linux never lets a second socket bind a port that is listening, which is
  // what exclusive use guards against on Windows. SO_REUSEADDR only lets a new
  // listener bind over connections of an earlier one still in TIME_WAIT.
  if (level == SOL_SOCKET && name == SO_EXCLUSIVEADDRUSE) {
    int on = 1;
    return ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 ? 0 : fail();
  }
  return ::setsockopt(s, level, name, static_cast<const void*>(value), static_cast<socklen_t>(length)) == 0 ? 0
                                                                                                            : fail();
}

int send(SOCKET s, const char* buffer, int length, int flags) {
  if (length < 0) {
    lastSocketError = WSAEINVAL;
    return SOCKET_ERROR;
  }
  // MSG_NOSIGNAL turns a write to a closed connection into EPIPE, reported as WSAECONNRESET, where
  // SIGPIPE would by default end the process. The result may be less than length.
  ssize_t n = ::send(s, static_cast<const void*>(buffer), static_cast<size_t>(length), flags | MSG_NOSIGNAL);
  if (n < 0) return fail();
  lastSocketError = 0;
  return static_cast<int>(n);
}

// Returns 0 when the peer has closed its side in an orderly way, which is not an error. A negative
// length is refused first, since the cast to size_t would make it huge.
int recv(SOCKET s, char* buffer, int length, int flags) {
  if (length < 0) {
    lastSocketError = WSAEINVAL;
    return SOCKET_ERROR;
  }
  ssize_t n = ::recv(s, static_cast<void*>(buffer), static_cast<size_t>(length), flags);
  if (n < 0) return fail();
  lastSocketError = 0;
  return static_cast<int>(n);
}
