/*
 * Runs the bridge as a child process in a throwaway home and talks to it as a panel over loopback
 * TCP. start returns true once the bridge file names the child's pid; file then reads the port and
 * secret from it, and a Panel built from that copy uses them for its Host line, hello proof and
 * masked keys. Panel's calls go through request, SendRaw and ParseAnswer, one connection each. A
 * Panel doesn't reread the file, so a bridge that comes up with another port or secret needs a new
 * Panel.
 */
#include "panel_helper.h"

#include "labels.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace ulvo::bridge::test {

std::string BridgeProgram() { return ULVO_HUB_BRIDGE_PROGRAM; }

// The key is used by its length, so a raw secret may hold zero bytes. The result is 64 lowercase
// digits; a byte 0x4f is written 4f.
std::string HmacHex(const std::string& key, const std::string& message) {
  unsigned char mac[32];
  unsigned int n = 32;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), mac, &n);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : mac) out += {hex[b >> 4], hex[b & 15]};
  return out;
}

std::string Sha256HexOf(const std::string& bytes) {
  unsigned char d[32];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : d) out += {hex[b >> 4], hex[b & 15]};
  return out;
}

// A plain text search, not a parser: the first string member of that name wins at whatever depth,
// its value ends at the next quote, and numbers are not found. An absent member looks the same as
// an empty one. The 4 counts three quotes and the colon.
std::string JsonField(const std::string& json, const std::string& name) {
  size_t at = json.find("\"" + name + "\":\"");
  if (at == std::string::npos) return {};
  at += name.size() + 4;
  return json.substr(at, json.find('"', at) - at);
}

BridgeProcess::BridgeProcess() {
  home_ = (std::filesystem::temp_directory_path() / "ulvo-bridge-test-XXXXXX").string();
  if (mkdtemp(home_.data()) == nullptr) throw std::runtime_error("cannot make " + home_);
  dataHome = home_ + "/data";
  std::filesystem::create_directories(dataHome);
  ::mkdir((home_ + "/run").c_str(), 0700);
  environment = {"HOME=" + home_, "XDG_DATA_HOME=" + dataHome, "XDG_RUNTIME_DIR=" + home_ + "/run",
                 "PATH=/usr/bin:/bin"};
}

BridgeProcess::~BridgeProcess() {
  // The bridge must be gone before its home is removed. The error_code overloads report failures
  // without throwing from the destructor, and the stderr file lies beside the home, not in it, so
  // it goes separately.
  stop();
  std::error_code ignored;
  std::filesystem::remove_all(home_, ignored);
  std::filesystem::remove(home_ + ".stderr", ignored);
}

bool BridgeProcess::start() {
  // envp points into these strings, so env must stay unchanged until the child has used it. Paths
  // and arguments are built before the fork too: another thread may hold the heap lock at that
  // moment, so the child shouldn't allocate.
  std::vector<std::string> env = environment;
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = BridgeProgram();
  if (userId >= 0 && geteuid() == 0) {
    // A copy in the home, so that the user can reach it wherever the build is.
    std::string copy = home_ + "/UlvoHubBridge";
    std::error_code ignored;
    std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing, ignored);
    ::chmod(copy.c_str(), 0755);
    program = copy;
  }
  char* argv[] = {program.data(), nullptr};
  const std::string errorsPath = home_ + ".stderr";
  // The bridge dies with the test process, even when the test crashes.
  pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl ran, no signal would come, so the child checks for itself
    // that it still has the same parent.
    if (getppid() != parent) _exit(127);
    int err = ::open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (err < 0 || ::dup2(err, 2) < 0) _exit(127);
    // Groups go first and the user last, because after setuid the process may no longer change its
    // groups. The stderr file is opened earlier, still with root's rights.
    if (userId >= 0 && geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(userId) != 0 || setuid(userId) != 0))
      _exit(127);
    execve(program.c_str(), argv, envp.data());
    _exit(127);
  }
  // Ready once the bridge file is there (it is written after listen), or ended.
  for (int i = 0; i < 500; ++i) {
    int status = 0;
    // Once waitpid has collected the child, its pid may be given to another process, so pid_ is
    // cleared and stop sends no signal to it. An end by signal counts as -1.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      pid_ = -1;
      return false;
    }
    std::ifstream in(bridgeFilePath());
    std::string line;
    // The whole pid: a second bridge's shorter pid may stand inside the first one's.
    const std::string mine = "\"pid\":" + std::to_string(pid_) + "}";
    if (in && std::getline(in, line) && line.find(mine) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Gives the saved code when the child is already collected. A result of -1 can mean an end by
// signal or no end within about five seconds; in the second case pid_ stays set and stop can still
// end the child.
int BridgeProcess::waitExit() {
  if (pid_ < 0) return exitCode;
  int status = 0;
  for (int i = 0; i < 500; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

void BridgeProcess::stop() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string BridgeProcess::errors() const {
  std::ifstream in(home_ + ".stderr", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

BridgeFile BridgeProcess::file() const {
  BridgeFile f;
  std::ifstream in(bridgeFilePath(), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  f.text = ss.str();
  size_t p = f.text.find("\"port\":");
  if (p != std::string::npos) f.port = static_cast<unsigned>(std::stoul(f.text.substr(p + 7)));
  f.secretHex = JsonField(f.text, "secret");
  // Each two digits make one byte: 4f0a becomes 0x4f and 0x0a. Without a readable file the secret
  // stays empty and the port 0.
  for (size_t i = 0; i + 1 < f.secretHex.size(); i += 2)
    f.secret += static_cast<char>(std::stoi(f.secretHex.substr(i, 2), nullptr, 16));
  size_t q = f.text.find("\"pid\":");
  if (q != std::string::npos) f.pid = std::stol(f.text.substr(q + 6));
  return f;
}

HttpResult ParseAnswer(const std::string& raw) {
  HttpResult r;
  r.raw = raw;
  size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return r;
  std::string head = raw.substr(0, end);
  r.body = raw.substr(end + 4);
  size_t eol = head.find("\r\n");
  r.statusLine = head.substr(0, eol);
  // In "HTTP/1.1 404 X" the code starts at index 9 and ends before 12, hence both numbers. An
  // answer without a complete head keeps status 0.
  if (r.statusLine.size() >= 12) r.status = std::atoi(r.statusLine.c_str() + 9);
  for (size_t at = eol == std::string::npos ? head.size() : eol + 2; at < head.size();) {
    size_t e = head.find("\r\n", at);
    std::string line = head.substr(at, e == std::string::npos ? std::string::npos : e - at);
    at = e == std::string::npos ? head.size() : e + 2;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    r.headers[name] = line.substr(colon + 2);
  }
  return r;
}

void CloseWithReset(int fd) {
  linger abort{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(fd);
}

HttpResult SendRaw(unsigned port, const std::string& bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval tv{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  std::string raw;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    for (size_t at = 0; at < bytes.size();) {
      // The bridge may refuse and close before it has read everything. MSG_NOSIGNAL turns the
      // SIGPIPE that would end the test process into an error, and after it the answer is still
      // read.
      ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    char buf[65536];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      raw.append(buf, n);
    }
  }
  CloseWithReset(fd);
  return ParseAnswer(raw);
}

HttpResult Panel::request(const std::string& method, const std::string& target, const std::string& pin,
                          const std::string& extraHeaders, const std::string& body) {
  std::string text = method + " " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n";
  if (!pin.empty()) text += "X-Ulvo-Pin: " + pin + "\r\n";
  text += extraHeaders;
  if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "\r\n" + body;
  return SendRaw(file_.port, text);
}

bool Panel::helloVerified(const std::string& nonce) {
  HttpResult r = request("GET", "/v1/hello?nonce=" + nonce, "any");
  std::string lower = nonce;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The comma after the port keeps 808 from matching 8080.
  return r.status == 200 && JsonField(r.body, "proof") == HmacHex(file_.secret, std::string(HelloLabel) + lower) &&
         r.body.find("\"port\":" + std::to_string(file_.port) + ",") != std::string::npos &&
         JsonField(r.body, "key") == "masked";
}

std::string Panel::panelKey(const std::string& appKey, const std::string& method, const std::string& address,
                            const std::string& path, const std::string& body, const std::string& commandId,
                            const std::string& nonce) const {
  std::string masked = appKey;
  // Each block is a 32-byte MAC over the nonce and the block number, XORed onto the key. The 9
  // bytes of app-key-1 use the start of block 0; a 40-byte key would use all of block 0 and 8
  // bytes of block 1.
  for (size_t block = 0; block * 32 < masked.size(); ++block) {
    std::string mac = HmacHex(file_.secret, std::string(KeyStreamLabel) + nonce + " " + std::to_string(block));
    for (size_t i = 0; i < 32 && block * 32 + i < masked.size(); ++i)
      masked[block * 32 + i] ^= static_cast<char>(std::stoi(mac.substr(2 * i, 2), nullptr, 16));
  }
  static const char* hex = "0123456789abcdef";
  std::string maskedHex;
  for (unsigned char b : masked) maskedHex += {hex[b >> 4], hex[b & 15]};
  // The tag covers the masked key and the one request it is for, so a change to either makes the
  // key invalid. Without a body or Command-Id their places stay: the hash of no bytes, then an
  // empty end.
  std::string message = std::string(KeyTagLabel) + nonce + " " + maskedHex + " " + method + " " + address + " " + path +
                        " " + Sha256HexOf(body) + " " + commandId;
  return nonce + "." + maskedHex + "." + HmacHex(file_.secret, message);
}

HttpResult Panel::ask(const std::string& address, const std::string& pin, const std::string& hubId,
                      const std::string& name) {
  // name goes into the query as it is, so callers must encode it: Edit+PC stands for a name with a
  // space.
  return request("POST", "/v1/ask?address=" + address + "&name=" + name, pin,
                 hubId.empty() ? std::string() : "X-Ulvo-Hub-Id: " + hubId + "\r\n");
}

HttpResult Panel::poll(const std::string& address, const std::string& pin, const std::string& handle,
                       const std::string& hubId) {
  return request("GET", "/v1/ask?address=" + address + "&handle=" + handle, pin,
                 hubId.empty() ? std::string() : "X-Ulvo-Hub-Id: " + hubId + "\r\n");
}

HttpResult Panel::cancel(const std::string& address, const std::string& pin, const std::string& handle) {
  return request("POST", "/v1/ask/cancel?address=" + address + "&handle=" + handle, pin);
}

}  // namespace ulvo::bridge::test
