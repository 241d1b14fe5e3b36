// Start-up of UlvoHubBridge: the per-user instance lock, the per-run secret,
// the loopback listener on the first free port of 47391 to 47398, the
// owner-only bridge file, and the accept loop that hands each connection to a
// request thread of its own, at most eight at a time.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace ulvo::bridge {

// Made once at start-up, read without locks afterwards.
extern uint8_t BridgeSecret[32];
extern uint16_t BridgePort;
extern std::atomic<int32_t> ActiveConnections;

inline constexpr uint16_t FirstBridgePort = 47391;
inline constexpr int BridgePortCount = 8;
inline constexpr int MaxConnections = 8;
inline constexpr std::string_view BusyAnswer =
    "HTTP/1.1 503 X\r\nContent-Type: text/plain\r\nContent-Length: 4\r\nX-Ulvo-Bridge-Error: busy\r\n"
    "Connection: close\r\n\r\nbusy";
static_assert(BusyAnswer.size() == 113);

std::wstring BridgeMutexName();
std::wstring CurrentUserSid();
// Empty when the known folder can't be had; `result` gets its HRESULT.
std::wstring BridgeFilePath(HRESULT* result = nullptr);
// The system's text for a Win32 or Windows Sockets error, or an HRESULT made from one.
std::string SystemErrorText(DWORD error);
bool NewBridgeSecret(uint8_t secret[32]);
bool WriteBridgeFile(const std::wstring& path, uint16_t port, const uint8_t secret[32], std::string& error);
void HandleConnection(SOCKET socket);

// While all eight slots are taken, a connection that has sent no whole request
// for this long gives its slot up to a new one (it is shut down and answers
// nothing). The panel sends its request at once, so only idle peers lose out.
inline constexpr uint64_t PreemptibleAfterMs = 500;
// Called by the request thread once its request has been read or has failed:
// false when a newer connection has taken this one's slot meanwhile (a thread
// not started by the accept loop always keeps its slot).
bool FinishedReading();

// The program: 0 when another bridge of this user runs, 1 when start-up
// fails (with one line on stderr that says what failed); otherwise it serves
// for ever.
int RunBridge();

}  // namespace ulvo::bridge
