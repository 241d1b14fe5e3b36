// Start-up, single instance, the bridge file and the connection limit, seen
// from outside the running program.
#include "bridge_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

namespace ulvo::bridge::test {
namespace {

int connectTo(unsigned port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string readAll(int fd) {
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, n);
  return out;
}

// Listens on a port so the bridge can't, as another program would; SO_REUSEADDR so
// that closing connections of earlier tests don't count. -1 when the port is taken.
int occupy(unsigned port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

using BridgeStartup = BridgeTest;

TEST_F(BridgeStartup, BridgeFileIsOneOwnerOnlyLineWithAFreshSecret) {
  BridgeFile f = panel->file();
  std::regex format(R"(\{"format":"ulvo-hub-bridge/1","port":4739[1-8],"secret":"[0-9a-f]{64}","pid":[0-9]+\}\n)");
  EXPECT_TRUE(std::regex_match(f.text, format)) << f.text;
  EXPECT_EQ(f.text.find('\r'), std::string::npos);
  EXPECT_LT(f.text.size(), 256u);
  struct stat st {};
  ASSERT_EQ(::stat(process.bridgeFilePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "nobody else may open the file";
  EXPECT_TRUE(panel->helloVerified("00112233445566778899aabbccddeeff"));

  // A second start by the same user leaves the first bridge and its file alone.
  BridgeFile before = f;
  {
    BridgeProcess second;
    std::filesystem::remove_all(second.home());
    std::filesystem::create_directory_symlink(process.home(), second.home());
    EXPECT_FALSE(second.start());
    EXPECT_EQ(second.exitCode, 0);
    std::filesystem::remove(second.home());
  }
  EXPECT_EQ(process.file().text, before.text);
  EXPECT_TRUE(panel->helloVerified("00112233445566778899aabbccddeeff"));

  // A new run has a new secret, so a key wrapped for the old one no longer opens.
  process.stop();
  ASSERT_TRUE(process.start());
  EXPECT_NE(process.file().secretHex, before.secretHex);
}

TEST(BridgeFile, APlantedLinkIsReplacedNotFollowed) {
  BridgeProcess bridge;
  std::filesystem::create_directories(bridge.home() + "/data/Ulvo");
  std::filesystem::create_symlink(bridge.home() + "/elsewhere", bridge.bridgeFilePath());
  ASSERT_TRUE(bridge.start());
  EXPECT_FALSE(std::filesystem::exists(bridge.home() + "/elsewhere"));
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(bridge.bridgeFilePath())));
}

TEST(BridgePorts, TakesTheLastFreePortAndFailsWhenNoneIsLeft) {
  std::vector<int> taken;
  for (unsigned port = 47391; port <= 47397; ++port) {
    int fd = occupy(port);
    if (fd < 0) {
      for (int t : taken) ::close(t);
      GTEST_SKIP() << "port " << port << " is used by another program";
    }
    taken.push_back(fd);
  }
  {
    BridgeProcess bridge;
    if (!bridge.start()) {
      for (int t : taken) ::close(t);
      GTEST_SKIP() << "port 47398 can't be bound now (another program or a closing connection)";
    }
    EXPECT_EQ(bridge.file().port, 47398u);
  }
  int last = occupy(47398);
  if (last >= 0) {
    BridgeProcess bridge;
    EXPECT_FALSE(bridge.start());
    EXPECT_EQ(bridge.waitExit(), 1);
    EXPECT_FALSE(std::filesystem::exists(bridge.bridgeFilePath()));
    EXPECT_EQ(bridge.errors(),
              "UlvoHubBridge: no port of 127.0.0.1:47391-47398 can be listened on: Only one usage of each socket "
              "address (protocol/network address/port) is normally permitted.\n");
    ::close(last);
  }
  for (int t : taken) ::close(t);
}

// A user's first start, before anything made ~/.local/share: the folder is
// made owner-only and the bridge file written into it.
TEST(BridgeFreshAccount, MakesTheDataFolderAndWritesTheFile) {
  BridgeProcess bridge;
  std::filesystem::remove_all(bridge.dataHome);
  bridge.dataHome = bridge.home() + "/.local/share";
  bridge.environment = {"HOME=" + bridge.home(), "XDG_RUNTIME_DIR=" + bridge.home() + "/run", "PATH=/usr/bin:/bin"};
  ASSERT_TRUE(bridge.start()) << bridge.errors();
  EXPECT_EQ(bridge.errors(), "");
  struct stat st {};
  ASSERT_EQ(::stat(bridge.dataHome.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_NE(bridge.file().port, 0u);
}

// Each start-up failure ends the program with 1 and one line on stderr that
// names what failed and gives the system's reason.
TEST(BridgeStartupFailures, SayWhatFailed) {
  struct Case {
    const char* name;
    void (*arrange)(BridgeProcess&);
    std::string line;  // after "UlvoHubBridge: "
  };
  const Case cases[] = {
      {"home folder missing",
       [](BridgeProcess& b) {
         b.environment = {"HOME=" + b.home() + "/gone", "XDG_RUNTIME_DIR=" + b.home() + "/run", "PATH=/usr/bin:/bin"};
       },
       "the local application data folder can't be had: The system cannot find the path specified."},
      {"data folder not writable",
       [](BridgeProcess& b) {
         ::mkdir((b.dataHome + "/Ulvo").c_str(), 0500);
         // root writes anywhere: the program runs as nobody, who owns the home.
         if (geteuid() == 0) {
           b.userId = 65534;
           for (const auto& entry : std::filesystem::recursive_directory_iterator(b.home()))
             ::lchown(entry.path().c_str(), 65534, 65534);
           ::chown(b.home().c_str(), 65534, 65534);
         }
       },
       "the bridge's file couldn't be written (<file>): Access is denied."},
      {"instance lock folder open to others",
       [](BridgeProcess& b) { ::mkdir((b.home() + "/run/ulvo-named-objects").c_str(), 0755); },
       "the instance lock <lock> can't be made: Access is denied."},
  };
  for (const Case& c : cases) {
    BridgeProcess bridge;
    c.arrange(bridge);
    EXPECT_FALSE(bridge.start()) << c.name;
    EXPECT_EQ(bridge.exitCode, 1) << c.name;
    std::string line = c.line;
    if (size_t at = line.find("<file>"); at != std::string::npos)
      line.replace(at, 6, bridge.dataHome + "\\Ulvo\\hub-bridge.json");
    std::string errors = bridge.errors();
    if (size_t at = line.find("<lock>"); at != std::string::npos) {
      EXPECT_TRUE(std::regex_search(errors, std::regex(R"(instance lock Global\\Ulvo-Hub-Bridge-S-1-[0-9-]+ can't)")))
          << errors;
      line.replace(at, 6, errors.substr(errors.find("Global"), errors.find(" can't") - errors.find("Global")));
    }
    EXPECT_EQ(errors, "UlvoHubBridge: " + line + "\n") << c.name;
    EXPECT_FALSE(std::filesystem::exists(bridge.bridgeFilePath())) << c.name;
  }
}

TEST_F(BridgeStartup, NinthConnectionGetsTheBusyAnswerUntilOneFinishes) {
  std::vector<int> idle;
  for (int i = 0; i < 8; ++i) idle.push_back(connectTo(panel->file().port));
  // The eight are counted as soon as they are accepted; give the accept loop a moment.
  std::string busy;
  for (int attempt = 0; attempt < 100; ++attempt) {
    int ninth = connectTo(panel->file().port);
    busy = readAll(ninth);
    CloseWithReset(ninth);
    if (!busy.empty() && busy.find("busy") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(busy,
            "HTTP/1.1 503 X\r\nContent-Type: text/plain\r\nContent-Length: 4\r\nX-Ulvo-Bridge-Error: busy\r\n"
            "Connection: close\r\n\r\nbusy");
  EXPECT_EQ(busy.size(), 113u);
  // One of the eight ends (its peer closes: 400), and a new connection is served.
  ::shutdown(idle.back(), SHUT_WR);
  EXPECT_NE(readAll(idle.back()).find("HTTP/1.1 400 X"), std::string::npos);
  CloseWithReset(idle.back());
  idle.pop_back();
  bool served = false;
  for (int attempt = 0; attempt < 100 && !served; ++attempt) {
    served = panel->helloVerified("00112233445566778899aabbccddeeff");
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(served);
  for (int fd : idle) CloseWithReset(fd);
}

// Eight peers that connect and never finish a request hold every slot, but only
// for a moment: the panel's hello, sent after they have idled, takes one of
// their slots and is answered, and the peer it displaced is closed.
TEST_F(BridgeStartup, IdleConnectionsGiveTheirSlotsToThePanel) {
  std::vector<int> idle;
  for (int i = 0; i < 8; ++i) {
    int fd = connectTo(panel->file().port);
    ASSERT_GE(fd, 0);
    ::send(fd, "GET /v1/hel", 11, MSG_NOSIGNAL);  // a request line that never ends
    idle.push_back(fd);
  }
  // Past the half second after which a connection without a whole request may be displaced.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_TRUE(panel->helloVerified("00112233445566778899aabbccddeeff"));
  // The displaced peer got no answer, only the end of its connection.
  int closed = 0;
  for (int fd : idle) {
    timeval tv{0, 100000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char byte;
    if (::recv(fd, &byte, 1, 0) == 0) ++closed;
  }
  EXPECT_GE(closed, 1);
  for (int fd : idle) CloseWithReset(fd);
}

}  // namespace
}  // namespace ulvo::bridge::test
