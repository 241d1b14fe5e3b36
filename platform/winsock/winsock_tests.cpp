/*
 * Walks one TCP session over loopback through the Winsock calls: startup, an exclusive listener, a
 * refused second bind, a receive that times out, a short transfer and a send to a closed peer. The
 * steps depend on each other, as the sockets and the port carry through to the end.
 */
#include <winsock2.h>
#include <gtest/gtest.h>

#include <chrono>

namespace {

TEST(Winsock, StartupLoopbackTimeoutsAndErrors) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(listener, INVALID_SOCKET);
  int one = 1;
  EXPECT_EQ(setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, (const char*)&one, sizeof one), 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  ASSERT_EQ(bind(listener, (sockaddr*)&addr, sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  // The port was left at 0, so bind picked a free one; reading it back into addr gives the second
  // bind and the client the real port.
  socklen_t len = sizeof addr;
  getsockname(listener, (sockaddr*)&addr, &len);

  // A second bind of the same port is refused with the Winsock code.
  SOCKET other = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  EXPECT_EQ(bind(other, (sockaddr*)&addr, sizeof addr), SOCKET_ERROR);
  closesocket(other);

  SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_EQ(connect(client, (sockaddr*)&addr, sizeof addr), 0);
  SOCKET server = accept(listener, nullptr, nullptr);
  ASSERT_NE(server, INVALID_SOCKET);
  DWORD ms = 50;
  ASSERT_EQ(setsockopt(server, SOL_SOCKET, SO_RCVTIMEO, (const char*)&ms, sizeof ms), 0);
  char buffer[8];
  EXPECT_EQ(recv(server, buffer, 8, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
  EXPECT_EQ(send(client, "ab", 2, 0), 2);
  EXPECT_EQ(recv(server, buffer, 8, 0), 2);
  closesocket(server);
  // Sending to a closed peer fails instead of raising SIGPIPE.
  int sent = 0;
  // The first sends can still succeed, because the peer's reset takes a moment to arrive.
  for (int i = 0; i < 100 && sent != SOCKET_ERROR; ++i) sent = send(client, "x", 1, 0);
  EXPECT_EQ(sent, SOCKET_ERROR);
  closesocket(client);
  closesocket(listener);
  EXPECT_EQ(WSACleanup(), 0);
}

}  // namespace
