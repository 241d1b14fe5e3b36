/*
 * Brings the bridge up and hands connections to threads. RunBridge takes the user's mutex, makes
 * the secret, binds a loopback port and writes the bridge file, in that order, before it accepts
 * anything. The accept loop and the request threads share ActiveConnections, which counts slots,
 * and the reading list, which holds connections whose request isn't in yet and is guarded by
 * readingLock. When the slots are full, the longest waiting entry of that list can be shut down to
 * make room.
 */
#include "startup.h"

#include "encodings.h"
#include "router.h"

#include <sddl.h>
#include <securitybaseapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace ulvo::bridge {

uint8_t BridgeSecret[32];
uint16_t BridgePort = 0;
std::atomic<int32_t> ActiveConnections{0};

namespace {

// Connections handed to request threads that have not yet read their request.
struct Reading {
  uint64_t id;
  SOCKET socket;
  uint64_t since;
  // Set once the slot is given away. The entry stays until its own thread removes it, and the flag
  // keeps it from being picked a second time.
  bool preempted;
};
std::mutex readingLock;
std::vector<Reading> reading;
// Incremented before use, so real ids start at 1 and the thread-local default of 0 matches no
// entry.
uint64_t lastConnectionId = 0;
thread_local uint64_t currentConnectionId = 0;

// Shuts down the oldest connection that has been sending its request for at
// least PreemptibleAfterMs; its thread then fails to read, answers nothing and
// ends. False when every connection is younger or already reading its answer.
bool preemptIdleConnection() {
  std::lock_guard lock(readingLock);
  uint64_t now = GetTickCount64();
  Reading* oldest = nullptr;
  // With now at 10000 and entries since 9200, 9400 and 9700, the ages are 800, 600 and 300 ms: the
  // first two qualify and 9200 is picked.
  for (Reading& r : reading)
    if (!r.preempted && now - r.since >= PreemptibleAfterMs && (!oldest || r.since < oldest->since)) oldest = &r;
  if (!oldest) return false;
  oldest->preempted = true;
  // Shut down, not closed: the request thread still uses the handle and closes it itself. Closing
  // here could let Windows give the same handle to a new connection.
  shutdown(oldest->socket, SD_BOTH);
  return true;
}

}  // namespace

// Removes the calling thread's entry and reports whether it was preempted. Sharing the lock with
// preemptIdleConnection settles a race between them: either the flag is set first, or the entry is
// gone and can't be picked. It has to run before the socket is closed, or a later preemption could
// shut down a reused handle.
bool FinishedReading() {
  std::lock_guard lock(readingLock);
  auto it = std::find_if(reading.begin(), reading.end(), [](const Reading& r) { return r.id == currentConnectionId; });
  if (it == reading.end()) return true;
  bool kept = !it->preempted;
  reading.erase(it);
  return kept;
}

// Gives the SID as text, or an empty string when a step fails.
std::wstring CurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  std::wstring sid;
  DWORD size = 0;
  // The first call has no buffer and is expected to fail; it is there to fill in the size needed.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  LPWSTR text = nullptr;
  if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    sid = text;
    LocalFree(text);
  }
  CloseHandle(token);
  return sid;
}

// The Global prefix makes the name common to all sessions, so one user logged on twice still gets
// one bridge, while the SID keeps users apart.
std::wstring BridgeMutexName() {
  std::wstring sid = CurrentUserSid();
  return sid.empty() ? std::wstring() : L"Global\\Ulvo-Hub-Bridge-" + sid;
}

std::wstring BridgeFilePath(HRESULT* result) {
  PWSTR folder = nullptr;
  std::wstring path;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder);
  if (SUCCEEDED(hr) && folder) path = std::wstring(folder) + L"\\Ulvo\\hub-bridge" + L".json";
  // The folder string has to be freed whether or not the call succeeded.
  CoTaskMemFree(folder);
  if (result) *result = hr;
  return path;
}

std::string SystemErrorText(DWORD error) {
  // Inserts are ignored because no arguments are passed for them. System messages end in a line
  // break, which is trimmed to keep the report on one line.
  char text[512];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' ')) --length;
  if (length == 0) return "system error " + std::to_string(error);
  return std::string(text, length);
}

bool NewBridgeSecret(uint8_t secret[32]) {
  if (RandomBytes(secret, 32)) return true;
  WipeKey(secret);
  return false;
}

// Creates the file anew with its access list in place from the start, then writes one JSON line.
// On failure no partial file is meant to stay, and the last error is put back for the caller's
// report.
bool WriteBridgeFile(const std::wstring& path, uint16_t port, const uint8_t secret[32], std::string& error) {
  std::wstring sid = CurrentUserSid();
  if (sid.empty() || path.empty()) {
    error = "this Windows user can't be named";
    return false;
  }
  if (size_t slash = path.rfind(L'\\'); slash != std::wstring::npos)
    CreateDirectoryW(path.substr(0, slash).c_str(), nullptr);
  // Names the user as owner, with a protected list (P) that inherits nothing from the folder and
  // one entry giving that user full access.
  std::wstring sddl = L"O:" + sid + L"D:P(A;;FA;;;" + sid + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    error = "the file's access list couldn't be made";
    return false;
  }
  // CREATE_NEW fails on an existing file, and reusing an old one would keep its old access list.
  DeleteFileW(path.c_str());
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Saved at once, since LocalFree may change the last error.
  DWORD failure = GetLastError();
  LocalFree(descriptor);
  if (file == INVALID_HANDLE_VALUE) {
    error = "the bridge's file couldn't be written";
    SetLastError(failure);
    return false;
  }
  char line[256];
  std::string hex = HexLower(std::string_view(reinterpret_cast<const char*>(secret), 32));
  int length = std::snprintf(line, sizeof line, "{\"format\":\"%s\",\"port\":%u,\"secret\":\"%s\",\"pid\":%lu}\n",
                             "ulvo-hub-bridge/1", static_cast<unsigned>(port), hex.c_str(),
                             static_cast<unsigned long>(GetCurrentProcessId()));
  Wipe(hex);
  DWORD written = 0;
  // snprintf returns the length it wanted, so a value of 256 or more means the line was cut and
  // must not be written.
  bool ok = length >= 1 && length < static_cast<int>(sizeof line) &&
            WriteFile(file, line, static_cast<DWORD>(length), &written, nullptr) &&
            written == static_cast<DWORD>(length);
  failure = GetLastError();
  // The line holds the secret in hex, so it is wiped like the hex string above.
  WipeMemory(line, sizeof line);
  CloseHandle(file);
  if (!ok) {
    DeleteFileW(path.c_str());
    error = "the bridge's file couldn't be written";
    SetLastError(failure);
    return false;
  }
  return true;
}

void HandleConnection(SOCKET socket) {
  RouteRequest(socket);
  // Frees the slot after RouteRequest has closed the socket, so the count covers the connection's
  // whole life.
  ActiveConnections.fetch_sub(1);
}

namespace {

// Start-up failures: one line on stderr naming what failed, with the system's
// text for the error. (The Windows program has no console; there it goes nowhere.)
int StartupFailed(const std::string& what, DWORD error) {
  std::fprintf(stderr, "UlvoHubBridge: %s: %s\n", what.c_str(), SystemErrorText(error).c_str());
  return 1;
}

}  // namespace

int RunBridge() {
  std::wstring mutexName = BridgeMutexName();
  if (mutexName.empty()) return StartupFailed("this Windows user can't be named", GetLastError());
  // Held until the process ends; never released or closed.
  HANDLE instance = CreateMutexExW(nullptr, mutexName.c_str(), CREATE_MUTEX_INITIAL_OWNER, MUTEX_ALL_ACCESS);
  if (instance == nullptr)
    return StartupFailed("the instance lock " + Narrow(mutexName) + " can't be made", GetLastError());
  // Creating a mutex that exists still returns a handle; the last error alone tells the two apart,
  // so no other call may come in between.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(instance);  // another bridge of this user holds it
    return 0;
  }
  // The accept loop never returns, so this closes the lock only on the way
  // out of a failed start-up.
  struct InstanceLock {
    HANDLE handle;
    ~InstanceLock() { CloseHandle(handle); }
  } held{instance};
  if (!NewBridgeSecret(BridgeSecret)) return StartupFailed("no random bytes for the bridge's secret", GetLastError());
  WSADATA wsa;
  // WSAStartup returns its error directly; WSAGetLastError can't be relied on before it has
  // succeeded.
  if (int started = WSAStartup(MAKEWORD(2, 2), &wsa); started != 0)
    return StartupFailed("Windows Sockets can't start", static_cast<DWORD>(started));

  SOCKET listener = INVALID_SOCKET;
  int portError = 0;
  // Stops at the first port that can be bound and listened on. If 47391 and 47392 are taken, i is
  // 2 and BridgePort becomes 47393.
  for (int i = 0; i < BridgePortCount && listener == INVALID_SOCKET; ++i) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return StartupFailed("no socket can be made", static_cast<DWORD>(WSAGetLastError()));
    int one = 1;
    // Keeps another program from binding the same port alongside the bridge with SO_REUSEADDR.
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(FirstBridgePort + i));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(s, 16) == 0) {
      listener = s;
      BridgePort = static_cast<uint16_t>(FirstBridgePort + i);
    } else {
      // Read before closesocket can replace it; the last port's error is the one reported.
      portError = WSAGetLastError();
      closesocket(s);
    }
  }
  if (listener == INVALID_SOCKET) {
    return StartupFailed("no port of 127.0.0.1:" + std::to_string(FirstBridgePort) + "-" +
                             std::to_string(FirstBridgePort + BridgePortCount - 1) + " can be listened on",
                         static_cast<DWORD>(portError));
  }
  HRESULT folder = S_OK;
  std::wstring path = BridgeFilePath(&folder);
  if (path.empty()) return StartupFailed("the local application data folder can't be had", static_cast<DWORD>(folder));
  std::string error;
  // Written after listen, so a panel that reads the port can connect at once and wait in the
  // backlog.
  if (!WriteBridgeFile(path, BridgePort, BridgeSecret, error))
    return StartupFailed(error + " (" + Narrow(path) + ")", GetLastError());
  SetPriorityClass(GetCurrentProcess(), BELOW_NORMAL_PRIORITY_CLASS);

  for (;;) {
    SOCKET connection = accept(listener, nullptr, nullptr);
    if (connection == INVALID_SOCKET) continue;
    // 30 seconds for a single receive or send call, not for the whole request.
    DWORD timeout = 30000;
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    // A preempted connection still counts until its thread has ended, which it
    // does at once without routing anything: at most eight requests are served.
    if (ActiveConnections.fetch_add(1) >= MaxConnections && !preemptIdleConnection()) {
      ActiveConnections.fetch_sub(1);
      send(connection, BusyAnswer.data(), static_cast<int>(BusyAnswer.size()), 0);
      closesocket(connection);
      continue;
    }
    uint64_t id;
    {
      std::lock_guard lock(readingLock);
      id = ++lastConnectionId;
      // Listed before the thread starts, so FinishedReading finds the entry however soon it runs.
      reading.push_back({id, connection, GetTickCount64(), false});
    }
    try {
      std::thread([connection, id] {
        // Set inside the new thread, because the variable is thread-local and FinishedReading
        // looks itself up by it.
        currentConnectionId = id;
        HandleConnection(connection);
      }).detach();
    } catch (const std::system_error&) {
      // No thread for it: answer as if busy rather than leave it hanging.
      {
        std::lock_guard lock(readingLock);
        // No thread will remove this entry, and once the socket is closed a preemption could hit a
        // reused handle.
        std::erase_if(reading, [id](const Reading& r) { return r.id == id; });
      }
      ActiveConnections.fetch_sub(1);
      send(connection, BusyAnswer.data(), static_cast<int>(BusyAnswer.size()), 0);
      closesocket(connection);
    }
  }
}

}  // namespace ulvo::bridge
