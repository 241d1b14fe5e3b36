// Windows Sockets 2 over the POSIX socket interface (platform/winsock). The
// Berkeley calls are the system's own; what Winsock does differently is here:
// SOCKET is the POSIX descriptor, closesocket, WSAStartup and WSAGetLastError
// with the WSA error codes, DWORD millisecond time-outs in setsockopt,
// SO_EXCLUSIVEADDRUSE, and send without SIGPIPE.
#pragma once

#include <windows.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

typedef int SOCKET;
#define INVALID_SOCKET ((SOCKET)(~0))
#define SOCKET_ERROR (-1)

#ifndef MAKEWORD
#define MAKEWORD(low, high) ((WORD)(((BYTE)(low)) | (((WORD)((BYTE)(high))) << 8)))
#endif

// shutdown's how: the POSIX values.
#define SD_RECEIVE 0
#define SD_SEND 1
#define SD_BOTH 2

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128
typedef struct WSAData {
  WORD wVersion;
  WORD wHighVersion;
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
  char szDescription[WSADESCRIPTION_LEN + 1];
  char szSystemStatus[WSASYS_STATUS_LEN + 1];
} WSADATA, *LPWSADATA;

typedef struct sockaddr SOCKADDR;
typedef struct sockaddr_in SOCKADDR_IN;

// Winsock's SO_EXCLUSIVEADDRUSE. No other socket can bind a port it listens on
// (true of every Linux listener); unlike Windows, closing connections of an
// earlier listener in TIME_WAIT don't block the port.
#define SO_EXCLUSIVEADDRUSE ((int)(~SO_REUSEADDR))

#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAENOTSOCK 10038
#define WSAENOPROTOOPT 10042
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAENOTCONN 10057
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093

#ifdef __cplusplus
extern "C" {
#endif
int WSAStartup(WORD versionRequested, LPWSADATA data);
int WSACleanup(void);
int WSAGetLastError(void);
int closesocket(SOCKET s);
#ifdef __cplusplus
}

// Winsock's shapes of the calls that differ; overload resolution picks these
// over the POSIX ones for Winsock-style arguments.
int setsockopt(SOCKET s, int level, int name, const char* value, int length);
int send(SOCKET s, const char* buffer, int length, int flags);
int recv(SOCKET s, char* buffer, int length, int flags);
#endif
