// The bridge's strict HTTP/1.1 subset on its loopback socket: one request per
// connection, read with hard size and time limits, and one self-contained
// answer with the bridge's fixed headers. Also the query-string helpers and the
// per-thread CRL state that every answer reports.
#pragma once

#include <winsock2.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace ulvo::bridge {

struct BridgeRequest {
  std::string method, target, host, pin, hubId, key, commandId, origin, body;
  bool originPresent = false;
  bool authorizationPresent = false;
  uint64_t contentLength = 0;
};

// Empty, "fresh", "stale" or "unavailable": the CRL used by this thread's request.
extern thread_local std::string CurrentCrlState;

// The whole request, head and body, must arrive within this many milliseconds.
inline constexpr uint64_t RequestDeadlineMs = 2000;

// Fails on a head or body that misses the deadline or exceeds its cap, a bare line
// feed, a request line without two spaces or with a version other than HTTP/1.1 or
// HTTP/1.0, a header name holding a space or control byte, a second Host, Origin or
// Authorization, or any Transfer-Encoding.
bool ReadRequest(SOCKET socket, BridgeRequest& request);
void WriteAnswer(SOCKET socket, unsigned status, std::string_view contentType, std::string_view body,
                 std::string_view errorWord, std::string_view entityTag);
void SendErrorAnswer(SOCKET socket, std::string_view errorWord, std::string_view text);
bool SendAll(SOCKET socket, uint64_t deadline, std::string_view bytes);

// The decoded value of the first piece named `name`; empty text when there is
// none or its value does not decode, which every caller refuses as a missing value.
std::string QueryParam(std::string_view query, std::string_view name);
// "%" takes exactly two hex digits and "+" is a space; false (and empty text) for
// any other "%".
bool PercentDecode(std::string_view text, std::string& out);
void SplitTarget(std::string_view target, std::string& path, std::string& query);

std::string Lowercase(std::string_view text);

}  // namespace ulvo::bridge
