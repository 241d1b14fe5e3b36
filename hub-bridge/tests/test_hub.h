// A Hub for tests: HTTPS on port 3470 of its own loopback address (a free one
// of 127.0.0.0/8, so tests never share a port), with a CA made at test time.
// It serves the CA, a CRL, /api/health, the app-key request flow with
// correctly or wrongly sealed keys, echoes other GETs and usage POSTs, and has
// knobs for faults. It records every request and counts the request bytes it
// received, so a test can show that a refused Hub got none.
#pragma once

#include "test_pki.h"

#include <openssl/ssl.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ulvo::bridge::test {

enum class Leaf { Good, OtherCa, WrongHost, NoUrn, Revoked, Expired };
enum class Seal {
  Good,
  OtherRequestId,
  LowerCasePin,
  CodeWithoutSpaces,
  LowOrderEpk,
  RawEpk,
  Iv16,
  NoCt,
  EmptySalt,
  OtherProduct,
  NotBase64
};

struct Recorded {
  std::string method, path, body;
  std::map<std::string, std::string> headers;  // lowercase names
};

// What the Hub does; tests change it between requests under the Hub's lock.
struct HubKnobs {
  Leaf leaf = Leaf::Good;
  int caStatus = 200;
  std::string caBody;  // replaces the PEM when not empty
  bool serveCrl = true;
  long crlThisUpdate = -60;   // seconds from now
  long crlNextUpdate = 3600;  // seconds from now; 0 for none
  std::vector<long> revoked;
  std::string healthBody;         // replaces the built health JSON when not empty
  std::string healthFingerprint;  // replaces the CA fingerprint in health when not empty
  std::string role = "main", page;
  int askStatus = 202;
  std::string askCode;  // replaces the right pairing code when not empty
  std::string requestId = "req-1", token = "tok-1";
  int pollStatus = 200;
  std::string pollState = "waiting";
  Seal seal = Seal::Good;
  std::string appKey = "app-key-0123456789";
  int deleteStatus = 204;
  int echoStatus = 200;
  std::string echoLocation, echoContentType = "application/json", echoEtag = "\"e1\"";
  size_t echoBodySize = 0;   // a body of this many bytes instead of the JSON echo
  bool holdAnswers = false;  // answers wait until released (at most 5 s)
};

class TestHub {
 public:
  TestHub();
  ~TestHub();

  const std::string& address() const { return address_; }
  std::string pin() const { return Fingerprint(ca_.cert); }
  std::string hubId() const { return "0a1b-2c3d"; }
  const KeyAndCert& ca() const { return ca_; }

  // Locked access to the knobs.
  template <class F>
  void configure(F change) {
    std::lock_guard lock(mutex_);
    change(knobs_);
    cv_.notify_all();
  }
  void release() {
    configure([](HubKnobs& k) { k.holdAnswers = false; });
  }

  std::vector<Recorded> requests() const;
  size_t count(const std::string& method, const std::string& pathPrefix) const;
  uint64_t bytesReceived() const { return bytes_.load(); }
  // TLS connections that closed without sending a single request byte.
  int emptyConnections() const { return empty_.load(); }
  // The pairing code the Hub computed from the last seal key it was sent.
  std::string lastCode() const;

 private:
  void serve(int fd);
  std::string answer(const Recorded& request, size_t& fill);
  std::string sealFor(const std::string& requestId, HubKnobs knobs);

  std::string address_;
  KeyAndCert ca_, other_;
  std::map<Leaf, KeyAndCert> leaves_;
  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  std::thread acceptor_;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> bytes_{0};
  std::atomic<int> empty_{0};
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  HubKnobs knobs_;
  std::vector<Recorded> requests_;
  std::string sealKeySpki_, code_;
  std::vector<std::thread> workers_;
};

// The Hub's side of the seal, written over OpenSSL independently of the
// bridge: X25519 with an ephemeral key, HKDF-SHA256 and AES-256-GCM.
std::string SealKey(const std::string& sealSpki, const std::string& requestId, const std::string& upperPin,
                    const std::string& code, const std::string& plaintext, Seal variant);
std::string TestPairingCode(const std::string& spki);

}  // namespace ulvo::bridge::test
