// The test panel and the bridge process: starts the built UlvoHubBridge in a
// home of its own, reads its bridge file, checks the hello proof, makes panel
// keys (over OpenSSL, independently of the bridge) and drives ask, poll and
// cancel over plain HTTP on 127.0.0.1.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace ulvo::bridge::test {

struct BridgeFile {
  std::string text;
  unsigned port = 0;
  std::string secretHex, secret;
  long pid = 0;
};

struct HttpResult {
  int status = 0;
  std::string statusLine, raw, body;
  std::map<std::string, std::string> headers;  // lowercase names
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool has(const std::string& name) const { return headers.count(name) != 0; }
};

// A running bridge in a fresh home; stopped (by its pid) when destroyed.
class BridgeProcess {
 public:
  BridgeProcess();
  ~BridgeProcess();
  // Starts the program; false when it exited instead (its exit code kept).
  bool start();
  int waitExit();  // for a program expected to end
  void stop();
  const std::string& home() const { return home_; }
  std::string bridgeFilePath() const { return dataHome + "/Ulvo/hub-bridge.json"; }
  BridgeFile file() const;
  // What the program wrote to stderr so far.
  std::string errors() const;
  int exitCode = -1;

  // The program's environment (HOME, XDG_DATA_HOME = dataHome, XDG_RUNTIME_DIR
  // and PATH); a test may change it before start, and dataHome with it.
  std::vector<std::string> environment;
  std::string dataHome;
  // When set (and the test runs as root), the program runs as this user, so
  // that folder permissions count.
  int userId = -1;

 private:
  std::string home_;
  pid_t pid_ = -1;
};

// Sends raw bytes to 127.0.0.1:port and reads the answer until the bridge closes.
HttpResult SendRaw(unsigned port, const std::string& bytes);
HttpResult ParseAnswer(const std::string& raw);
// Closes a client socket with a reset once the bridge has closed its side, so
// that the bridge's port is not held in TIME_WAIT for the next test's bridge.
void CloseWithReset(int fd);

class Panel {
 public:
  explicit Panel(BridgeFile file) : file_(std::move(file)) {}
  const BridgeFile& file() const { return file_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(file_.port); }

  // A request with the panel's usual headers (Host and pin); extra header lines end in CR LF.
  HttpResult request(const std::string& method, const std::string& target, const std::string& pin,
                     const std::string& extraHeaders = {}, const std::string& body = {});
  bool helloVerified(const std::string& nonce);
  std::string panelKey(const std::string& appKey, const std::string& method, const std::string& address,
                       const std::string& path, const std::string& body, const std::string& commandId,
                       const std::string& nonce = "00112233445566778899aabbccddeeff") const;
  HttpResult ask(const std::string& address, const std::string& pin, const std::string& hubId = {},
                 const std::string& name = "Edit+PC");
  HttpResult poll(const std::string& address, const std::string& pin, const std::string& handle,
                  const std::string& hubId = {});
  HttpResult cancel(const std::string& address, const std::string& pin, const std::string& handle);

 private:
  BridgeFile file_;
};

std::string HmacHex(const std::string& key, const std::string& message);
std::string Sha256HexOf(const std::string& bytes);
std::string JsonField(const std::string& json, const std::string& name);
std::string BridgeProgram();

}  // namespace ulvo::bridge::test
