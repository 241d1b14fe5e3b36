// TCP/IP additions of Windows Sockets 2 (platform/winsock): inet_pton and
// getaddrinfo are the system's own.
#pragma once

#include <winsock2.h>

#include <netdb.h>
