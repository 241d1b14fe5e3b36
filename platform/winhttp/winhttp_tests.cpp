// WinHTTP over plain HTTP against a tiny loopback server: framing, headers,
// cancelling from the sending callback before any byte is written.
#include <winhttp.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

// Accepts one connection, records what it received, answers with the text.
struct OneShotServer {
  // Binding to port 0 lets the kernel pick a free port, which getsockname reads back. listen runs
  // before the thread starts, so a client may connect as soon as the constructor returns.
  explicit OneShotServer(std::string answer) : answer(std::move(answer)) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, (sockaddr*)&a, sizeof a);
    ::listen(fd, 1);
    socklen_t len = sizeof a;
    ::getsockname(fd, (sockaddr*)&a, &len);
    port = ntohs(a.sin_port);
    thread = std::thread([this] {
      int c = ::accept(fd, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      for (;;) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        received.append(buf, n);
        // A blank line ends the request head, and the GET requests sent here have no body. The
        // head may arrive over several reads, hence the search through everything received so far.
        if (received.find("\r\n\r\n") != std::string::npos) break;
      }
      // A client that closed without sending gets no answer. MSG_NOSIGNAL turns a write to a
      // closed connection into an error instead of a SIGPIPE that would end the test run.
      if (!received.empty()) ::send(c, this->answer.data(), this->answer.size(), MSG_NOSIGNAL);
      ::close(c);
    });
  }
  // On Linux, shutting down the listening socket wakes an accept that is still waiting; otherwise
  // join would hang when no client ever connected.
  ~OneShotServer() {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    thread.join();
  }
  // What the server received, once it has answered.
  std::string takeReceived() {
    thread.join();
    // The destructor joins again, and joining the same thread twice throws, so an empty thread
    // takes its place.
    thread = std::thread([] {});
    return received;
  }
  std::string answer, received;
  int fd;
  INTERNET_PORT port;
  std::thread thread;
};

struct Result {
  BOOL sent = FALSE;
  DWORD error = 0, status = 0;
  std::string body;
  std::wstring contentType;
};

Result get(INTERNET_PORT port, WINHTTP_STATUS_CALLBACK callback = nullptr) {
  Result r;
  HINTERNET s = WinHttpOpen(L"test/1", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
  HINTERNET c = WinHttpConnect(s, L"127.0.0.1", port, 0);
  HINTERNET q = WinHttpOpenRequest(c, L"GET", L"/x?y=1", nullptr, nullptr, nullptr, 0);
  if (callback) WinHttpSetStatusCallback(q, callback, WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0);
  // A header length of -1 means the text is null-terminated. The && stops at the first failing
  // call, so the error read below belongs to that call, and it is read before closing the handles
  // can change it.
  r.sent = WinHttpSendRequest(q, L"X-A: b\r\n", (DWORD)-1, nullptr, 0, 0, 0) && WinHttpReceiveResponse(q, nullptr);
  if (!r.sent) {
    r.error = GetLastError();
  } else {
    DWORD size = sizeof r.status;
    WinHttpQueryHeaders(q, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr, &r.status, &size, nullptr);
    wchar_t type[64];
    size = sizeof type;
    if (WinHttpQueryHeaders(q, WINHTTP_QUERY_CONTENT_TYPE, nullptr, type, &size, nullptr)) r.contentType = type;
    DWORD available = 0;
    // Zero available bytes marks the end of the body, whichever way the answer frames it.
    while (WinHttpQueryDataAvailable(q, &available) && available) {
      std::string chunk(available, '\0');
      DWORD read = 0;
      WinHttpReadData(q, chunk.data(), available, &read);
      r.body.append(chunk, 0, read);
    }
  }
  WinHttpCloseHandle(q);
  WinHttpCloseHandle(c);
  WinHttpCloseHandle(s);
  return r;
}

// Each case ends its body differently: five bytes of hello-extra by Content-Length, chunks of 3
// and 2 joined to abcde, and everything up to the close. The 302 must come back unfollowed.
TEST(WinHttp, BodiesByLengthChunksAndClose) {
  struct Case {
    const char* answer;
    DWORD status;
    const char* body;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Type: text/x\xe9\r\nContent-Length: 5\r\n\r\nhello-extra", 200, "hello"},
      {"HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", 404, "abcde"},
      {"HTTP/1.0 302 Found\r\nLocation: /elsewhere\r\n\r\nuntil-close", 302, "until-close"},
  };
  for (const Case& c : cases) {
    OneShotServer server(c.answer);
    Result r = get(server.port);
    ASSERT_TRUE(r.sent) << r.error;
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
}

TEST(WinHttp, RequestLineHeadersAndLatin1HeaderText) {
  OneShotServer server("HTTP/1.1 200 OK\r\nContent-Type: a\xe9\r\nContent-Length: 0\r\n\r\n");
  Result r = get(server.port);
  ASSERT_TRUE(r.sent);
  EXPECT_EQ(r.contentType, std::wstring(L"a\u00e9"));
  std::string received = server.takeReceived();
  // With position 0, rfind can match only at the start, so this is a prefix test.
  EXPECT_EQ(received.rfind("GET /x?y=1 HTTP/1.1\r\n", 0), 0u);
  EXPECT_NE(received.find("\r\nHost: 127.0.0.1:" + std::to_string(server.port) + "\r\n"), std::string::npos);
  EXPECT_NE(received.find("\r\nX-A: b\r\n"), std::string::npos);
}

// Nothing resets this, so the expected count of 1 holds only while a single test installs
// closeOnSending.
std::atomic<int> callbacks{0};
void closeOnSending(HINTERNET handle, DWORD_PTR, DWORD status, LPVOID, DWORD) {
  ++callbacks;
  if (status == WINHTTP_CALLBACK_STATUS_SENDING_REQUEST) WinHttpCloseHandle(handle);
}

TEST(WinHttp, ClosingInTheSendingCallbackSendsNothing) {
  OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  Result r = get(server.port, closeOnSending);
  EXPECT_FALSE(r.sent);
  EXPECT_EQ(r.error, ERROR_WINHTTP_OPERATION_CANCELLED);
  EXPECT_EQ(callbacks.load(), 1);
  // The server thread waits in accept until a client connects, so the connection was made; it then
  // closed without a byte, which leaves received empty.
  EXPECT_EQ(server.takeReceived(), "");
}

TEST(WinHttp, ConnectionRefusedAndBadHandles) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, (sockaddr*)&a, sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, (sockaddr*)&a, &len);
  ::close(fd);  // bound then closed: nobody listens there now
  Result r = get(ntohs(a.sin_port));
  EXPECT_FALSE(r.sent);
  EXPECT_EQ(r.error, ERROR_WINHTTP_CANNOT_CONNECT);
  EXPECT_FALSE(WinHttpCloseHandle((HINTERNET)0x12345));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
