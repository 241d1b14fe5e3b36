/*
 * Serves HTTPS on a loopback address, with faults a test can switch on between requests. The
 * constructor finds the address, makes a certificate for each Leaf value and starts an accept
 * thread, which gives each connection its own worker. A worker reads one request, records it and
 * sends what answer() builds from a copy of the knobs. One mutex guards the knobs, the records and
 * the app-key state. That state outlives a connection: the POST that asks for a key stores the
 * seal key and pairing code, and a later approved poll seals with them.
 */
#include "test_hub.h"

#include "labels.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <random>
#include <stdexcept>

namespace ulvo::bridge::test {
namespace {

// EVP_EncodeBlock writes four characters for every three bytes begun, plus a final NUL: 16 bytes
// need 4 * 6 + 1 = 25. The resize drops the NUL.
std::string b64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n);
  return out;
}

std::string unb64(const std::string& text) {
  std::string out(text.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return {};
  // EVP_DecodeBlock counts padding as decoded zero bytes: "QQ==" gives 3, so the two '=' are taken
  // off and one byte stays. For empty text npos wraps round and pad is 0.
  size_t pad = text.size() - text.find_last_not_of('=') - 1;
  out.resize(n - pad);
  return out;
}

// A string field of a flat JSON object; enough for the bridge's own bodies.
std::string field(const std::string& json, const std::string& name) {
  size_t at = json.find("\"" + name + "\":\"");
  if (at == std::string::npos) return {};
  // Skips the name, its two quotes, the colon and the opening quote: 7 + 4 = 11 for "sealKey". The
  // value runs to the next quote and escapes aren't undone.
  at += name.size() + 4;
  return json.substr(at, json.find('"', at) - at);
}

std::string randomBytes(size_t n) {
  std::string b(n, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(b.data()), static_cast<int>(n));
  return b;
}

// Entries of extra are whole header lines without their line end. An empty contentType leaves that
// header out, as the answer to DELETE does.
std::string http(int status, const std::string& contentType, const std::string& body,
                 const std::vector<std::string>& extra = {}) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " Status\r\n";
  if (!contentType.empty()) head += "Content-Type: " + contentType + "\r\n";
  for (const std::string& h : extra) head += h + "\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  return head + body;
}

}  // namespace

// The code is the first 8 bytes of the key's SHA-256 as four groups of uppercase hex. 16 digits, 3
// spaces and the NUL fill the 20-byte buffer exactly.
std::string TestPairingCode(const std::string& spki) {
  unsigned char d[32];
  SHA256(reinterpret_cast<const unsigned char*>(spki.data()), spki.size(), d);
  char out[20];
  std::snprintf(out, sizeof out, "%02X%02X %02X%02X %02X%02X %02X%02X", d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
  return out;
}

// An ephemeral X25519 exchange gives a shared secret, HKDF turns it into the AES key, and the
// request id, pin and code are authenticated beside the ciphertext. The parts travel as base64
// fields of a JSON object that is itself base64. OtherProduct changes nothing here, as its
// difference lies in the plaintext that answer() passes in.
std::string SealKey(const std::string& sealSpki, const std::string& requestId, const std::string& upperPin,
                    const std::string& code, const std::string& plaintext, Seal variant) {
  // The explicit length keeps the final zero byte, at which a plain C string would end.
  static const std::string prefix("\x30\x2A\x30\x05\x06\x03\x2B\x65\x6E\x03\x21\x00", 12);
  // Reads 32 bytes from offset 12, so sealSpki must hold at least 44.
  EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr,
                                               reinterpret_cast<const unsigned char*>(sealSpki.data()) + 12, 32);
  EVP_PKEY* eph = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
  unsigned char shared[32];
  size_t sharedLen = 32;
  EVP_PKEY_CTX* dh = EVP_PKEY_CTX_new(eph, nullptr);
  EVP_PKEY_derive_init(dh);
  EVP_PKEY_derive_set_peer(dh, peer);
  EVP_PKEY_derive(dh, shared, &sharedLen);
  EVP_PKEY_CTX_free(dh);
  unsigned char pub[32];
  size_t pubLen = 32;
  EVP_PKEY_get_raw_public_key(eph, pub, &pubLen);

  // 12 bytes is GCM's default IV length, so the cipher needs no call to set it.
  std::string salt = randomBytes(16), iv = randomBytes(12);
  unsigned char key[32];
  EVP_PKEY_CTX* kdf = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  EVP_PKEY_derive_init(kdf);
  EVP_PKEY_CTX_set_hkdf_md(kdf, EVP_sha256());
  EVP_PKEY_CTX_set1_hkdf_salt(kdf, reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()));
  EVP_PKEY_CTX_set1_hkdf_key(kdf, shared, 32);
  EVP_PKEY_CTX_add1_hkdf_info(kdf, reinterpret_cast<const unsigned char*>(SealLabel.data()),
                              static_cast<int>(SealLabel.size()));
  size_t keyLen = 32;
  EVP_PKEY_derive(kdf, key, &keyLen);
  EVP_PKEY_CTX_free(kdf);

  // These variants change only the authenticated text. The envelope stays well formed, but the tag
  // no longer matches for a reader who uses the right id, pin and code.
  std::string id = variant == Seal::OtherRequestId ? requestId + "x" : requestId;
  std::string pin = upperPin;
  if (variant == Seal::LowerCasePin)
    for (char& c : pin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string c = code;
  if (variant == Seal::CodeWithoutSpaces) c.erase(std::remove(c.begin(), c.end(), ' '), c.end());
  // The reader has to rebuild this text byte for byte, so spacing and letter case count:
  // ["label","req-1","PIN","CODE"] with no blanks between the items.
  std::string aad = "[\"" + std::string(SealLabel) + "\",\"" + id + "\",\"" + pin + "\",\"" + c + "\"]";

  std::string ct(plaintext.size(), '\0'), tag(16, '\0');
  EVP_CIPHER_CTX* aes = EVP_CIPHER_CTX_new();
  int n = 0;
  EVP_EncryptInit_ex(aes, EVP_aes_256_gcm(), nullptr, key, reinterpret_cast<const unsigned char*>(iv.data()));
  // A null output buffer marks this as authenticated data, which GCM takes before the plaintext.
  EVP_EncryptUpdate(aes, nullptr, &n, reinterpret_cast<const unsigned char*>(aad.data()), static_cast<int>(aad.size()));
  EVP_EncryptUpdate(aes, reinterpret_cast<unsigned char*>(ct.data()), &n,
                    reinterpret_cast<const unsigned char*>(plaintext.data()), static_cast<int>(plaintext.size()));
  // GCM has no bytes left to write here, but the tag can be read only after this call.
  EVP_EncryptFinal_ex(aes, nullptr, &n);
  EVP_CIPHER_CTX_ctrl(aes, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
  EVP_CIPHER_CTX_free(aes);
  EVP_PKEY_free(peer);
  EVP_PKEY_free(eph);

  // From here the variants damage only the envelope, after a correct encryption. RawEpk cuts the
  // 12-byte prefix off again, and Iv16 pads the 12-byte IV that was used to 16.
  std::string epk = prefix + std::string(reinterpret_cast<char*>(pub), 32);
  if (variant == Seal::LowOrderEpk) epk = prefix + std::string(32, '\0');
  if (variant == Seal::RawEpk) epk = epk.substr(12);
  if (variant == Seal::Iv16) iv += std::string(4, '\0');
  // EmptySalt keeps the field with an empty value, while NoCt leaves the whole member out.
  std::string json = "{\"epk\":\"" + b64(epk) + "\",\"salt\":\"" + (variant == Seal::EmptySalt ? "" : b64(salt)) +
                     "\",\"iv\":\"" + b64(iv) + "\",\"tag\":\"" + b64(tag) + "\"" +
                     (variant == Seal::NoCt ? "" : ",\"ct\":\"" + b64(ct) + "\"") + "}";
  return variant == Seal::NotBase64 ? "!!" + json : b64(json);
}

TestHub::TestHub() : ca_(MakeCa("Test Hub CA")), other_(MakeCa("Other CA")) {
  // A client that hangs up (the bridge refusing a certificate) must not kill the test.
  std::signal(SIGPIPE, SIG_IGN);
  // A free address of 127.0.0.0/8 with port 3470 unused.
  std::random_device rd;
  std::mt19937 rng(rd());
  for (int attempt = 0; attempt < 200 && listener_ < 0; ++attempt) {
    std::string candidate = "127." + std::to_string(1 + rng() % 250) + "." + std::to_string(rng() % 256) + "." +
                            std::to_string(2 + rng() % 250);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(3470);
    inet_pton(AF_INET, candidate.c_str(), &a.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 64) == 0) {
      listener_ = fd;
      address_ = candidate;
    } else {
      ::close(fd);
    }
  }
  if (listener_ < 0) throw std::runtime_error("no free loopback address for the test Hub");
  std::string urn = std::string(HubUrnPrefix) + hubId();
  leaves_.emplace(Leaf::Good, MakeServerCert(ca_, 100, "IP:" + address_ + ",URI:" + urn));
  leaves_.emplace(Leaf::OtherCa, MakeServerCert(other_, 101, "IP:" + address_ + ",URI:" + urn));
  leaves_.emplace(Leaf::WrongHost, MakeServerCert(ca_, 102, "IP:127.0.0.254,URI:" + urn));
  leaves_.emplace(Leaf::NoUrn, MakeServerCert(ca_, 103, "IP:" + address_));
  // Making this leaf doesn't revoke it: the CRL is built from the revoked knob, which starts
  // empty, so a test has to fill that too.
  leaves_.emplace(Leaf::Revoked, MakeServerCert(ca_, 666, "IP:" + address_ + ",URI:" + urn));
  leaves_.emplace(Leaf::Expired, MakeServerCert(ca_, 104, "IP:" + address_ + ",URI:" + urn, -60, -7200));
  ctx_ = SSL_CTX_new(TLS_server_method());
  // Started last, because workers read leaves_ and ctx_ without a lock; neither changes until the
  // destructor has joined them.
  acceptor_ = std::thread([this] {
    for (;;) {
      int c = ::accept(listener_, nullptr, nullptr);
      // Tested after accept returns, since the destructor wakes the blocked call by shutting the
      // listener down.
      if (stopping_) {
        if (c >= 0) ::close(c);
        return;
      }
      if (c < 0) continue;
      std::lock_guard lock(mutex_);
      workers_.emplace_back([this, c] { serve(c); });
    }
  });
}

// The order matters. stopping_ is set before the listener is shut down, so the woken accept thread
// leaves; release() frees workers that hold an answer; the accept thread is joined before the
// workers are collected, so none can be added; and ctx_ goes last because workers use it.
TestHub::~TestHub() {
  stopping_ = true;
  release();
  ::shutdown(listener_, SHUT_RDWR);
  ::close(listener_);
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // Swapped out and joined without the lock, as running workers need the mutex to finish.
    workers.swap(workers_);
  }
  for (std::thread& t : workers) t.join();
  SSL_CTX_free(ctx_);
}

std::vector<Recorded> TestHub::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// The path only has to begin with pathPrefix: "/api/v1/ca/" counts both certificate and CRL
// requests, and an empty prefix counts every path.
size_t TestHub::count(const std::string& method, const std::string& pathPrefix) const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const Recorded& r : requests_)
    if (r.method == method && r.path.rfind(pathPrefix, 0) == 0) ++n;
  return n;
}

// Empty until a key has been asked for. It is the right code even when askCode made the Hub send
// another.
std::string TestHub::lastCode() const {
  std::lock_guard lock(mutex_);
  return code_;
}

void TestHub::serve(int fd) {
  // Limits each wait on the socket, so a silent client can't hold up the join in the destructor
  // for long.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  SSL* ssl = SSL_new(ctx_);
  Leaf leaf;
  {
    std::lock_guard lock(mutex_);
    leaf = knobs_.leaf;
  }
  SSL_use_certificate(ssl, leaves_.at(leaf).cert);
  SSL_use_PrivateKey(ssl, leaves_.at(leaf).key);
  SSL_set_fd(ssl, fd);
  // A client that breaks off the handshake ends here and is not counted in empty_, which covers
  // only connections that completed it.
  if (SSL_accept(ssl) != 1) {
    ERR_clear_error();
    SSL_free(ssl);
    ::close(fd);
    return;
  }
  std::string in;
  char buf[16384];
  size_t headEnd = std::string::npos;
  size_t length = 0;
  bool complete = false;
  for (;;) {
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) break;
    bytes_ += static_cast<uint64_t>(n);
    in.append(buf, n);
    // The whole buffer is searched after each read because the blank line may be split between
    // two. A Content-Length found beyond headEnd belongs to the body and is ignored; without one,
    // length stays 0 and the request ends at the blank line.
    if (headEnd == std::string::npos && (headEnd = in.find("\r\n\r\n")) != std::string::npos) {
      size_t cl = in.find("Content-Length: ");
      if (cl != std::string::npos && cl < headEnd) length = std::stoul(in.substr(cl + 16));
    }
    if (headEnd != std::string::npos && in.size() >= headEnd + 4 + length) {
      complete = true;
      break;
    }
  }
  ERR_clear_error();
  if (in.empty()) ++empty_;
  if (complete) {
    Recorded r;
    // In "GET /api/health HTTP/1.1" the spaces are at 3 and 15, so the path is the 11 characters
    // from 4.
    size_t sp1 = in.find(' '), sp2 = in.find(' ', sp1 + 1);
    r.method = in.substr(0, sp1);
    r.path = in.substr(sp1 + 1, sp2 - sp1 - 1);
    for (size_t at = in.find("\r\n") + 2; at < headEnd;) {
      size_t eol = in.find("\r\n", at);
      std::string line = in.substr(at, eol - at);
      at = eol + 2;
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      // Lowercase names let answer() find a header however the client spelled it. A repeated
      // header keeps its last value.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      r.headers[name] = line.substr(colon + 2);
    }
    r.body = in.substr(headEnd + 4, length);
    {
      std::lock_guard lock(mutex_);
      // Recorded before answer() may wait, so a test can see a request whose answer is still held.
      requests_.push_back(r);
    }
    size_t fill = 0;
    std::string out = answer(r, fill);
    bool ok = true;
    for (size_t at = 0; ok && at < out.size();) {
      int n = SSL_write(ssl, out.data() + at, static_cast<int>(std::min<size_t>(out.size() - at, 1 << 20)));
      ok = n > 0;
      at += ok ? static_cast<size_t>(n) : 0;
    }
    // A large body is sent from this one block, fill bytes in all, instead of being built in
    // memory.
    std::string block(1 << 20, 'x');
    while (ok && fill > 0) {
      int n = SSL_write(ssl, block.data(), static_cast<int>(std::min(fill, block.size())));
      ok = n > 0;
      fill -= ok ? static_cast<size_t>(n) : 0;
    }
    SSL_shutdown(ssl);
  }
  ERR_clear_error();
  SSL_free(ssl);
  ::close(fd);
}

std::string TestHub::answer(const Recorded& r, size_t& fill) {
  std::unique_lock lock(mutex_);
  // Waiting lets go of the mutex, so other requests are still recorded and configure() can run.
  // The knobs are copied afterwards, so changes made during the wait count for this answer.
  cv_.wait_for(lock, std::chrono::seconds(5), [&] { return !knobs_.holdAnswers; });
  HubKnobs k = knobs_;
  if (r.path == "/api/v1/ca/certificate")
    return http(k.caStatus, "application/x-pem-file", k.caBody.empty() ? Pem(ca_.cert) : k.caBody);
  if (r.path == "/api/v1/ca/crl") {
    if (!k.serveCrl) return http(404, "text/plain", "no crl");
    time_t now = time(nullptr);
    // Both times are offsets from now, except that a crlNextUpdate of 0 is passed on as 0.
    return http(200, "application/pkix-crl",
                MakeCrl(ca_, now + k.crlThisUpdate, k.crlNextUpdate ? now + k.crlNextUpdate : 0, k.revoked));
  }
  if (r.path == "/api/health") {
    // The Hub writes JSON: control bytes in a page address travel as \u escapes.
    auto quoted = [](const std::string& text) {
      std::string out;
      for (unsigned char c : text) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", c);
        out += c < 0x20 || c == '"' || c == '\\' ? std::string(escape) : std::string(1, static_cast<char>(c));
      }
      return out;
    };
    std::string body = k.healthBody.empty()
                           ? "{\"caFingerprint\":\"" + (k.healthFingerprint.empty() ? pin() : k.healthFingerprint) +
                                 "\",\"role\":\"" + k.role + "\",\"page\":\"" + quoted(k.page) + "\"}"
                           : k.healthBody;
    return http(200, "application/json", body);
  }
  if (r.path == "/api/v1/hub/app-key-requests" && r.method == "POST") {
    // Kept whatever askStatus says, and replaced by the next such POST, so a poll seals to the
    // latest key sent.
    sealKeySpki_ = unb64(field(r.body, "sealKey"));
    code_ = TestPairingCode(sealKeySpki_);
    std::string body = "{\"requestId\":\"" + k.requestId + "\",\"token\":\"" + k.token + "\",\"code\":\"" +
                       (k.askCode.empty() ? code_ : k.askCode) + "\",\"expiresAt\":\"2030-01-01T00:00:00Z\"}";
    return http(k.askStatus, "application/json", body);
  }
  if (r.path.rfind("/api/v1/hub/app-key-requests/", 0) == 0) {
    if (r.method == "DELETE") return http(k.deleteStatus, "", "");
    if (k.pollStatus != 200) return http(k.pollStatus, "text/plain", "not now");
    std::string body = "{\"state\":\"" + k.pollState + "\"";
    if (k.pollState == "approved") {
      // The id comes from the polled path, not from the requestId knob, so the seal fits the
      // request that was asked about.
      std::string id = r.path.substr(std::strlen("/api/v1/hub/app-key-requests/"));
      std::string upper = pin();
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // The wrong product sits inside the encrypted text: the seal opens correctly and only its
      // content differs.
      std::string product = k.seal == Seal::OtherProduct ? "other-product" : "video-editor";
      std::string plain = "{\"key\":\"" + k.appKey + "\",\"product\":\"" + product + "\",\"name\":\"Edit PC\"}";
      body += ",\"sealed\":\"" + SealKey(sealKeySpki_, id, upper, code_, plain, k.seal) + "\"";
    }
    return http(200, "application/json", body + "}");
  }
  if (r.path == "/api/v1/hub/usage") return http(200, "application/json", "{\"stored\":true}", {"ETag: \"u1\""});
  // Echo of any other GET.
  std::vector<std::string> extra;
  if (!k.echoEtag.empty()) extra.push_back("ETag: " + k.echoEtag);
  if (!k.echoLocation.empty()) extra.push_back("Location: " + k.echoLocation);
  // Here the head carries just the status and length, without ETag, Location or type; serve()
  // sends the body once it sees fill.
  if (k.echoBodySize) {
    fill = k.echoBodySize;
    return "HTTP/1.1 " + std::to_string(k.echoStatus) + " Status\r\nContent-Length: " + std::to_string(k.echoBodySize) +
           "\r\n\r\n";
  }
  auto header = [&](const char* n) {
    auto it = r.headers.find(n);
    return it == r.headers.end() ? std::string() : it->second;
  };
  // Shows the path and authorization as they arrived, so a test can check what was passed on. A
  // missing header is echoed as an empty string.
  return http(k.echoStatus, k.echoContentType,
              "{\"path\":\"" + r.path + "\",\"authorization\":\"" + header("authorization") + "\"}", extra);
}

}  // namespace ulvo::bridge::test
