// Test certificates made at test time with OpenSSL: a Hub CA, server
// certificates with chosen subjectAltNames, validity and serials, and CRLs with
// chosen this-update and next-update times and revoked serials.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <ctime>
#include <string>
#include <vector>

namespace ulvo::bridge::test {

struct KeyAndCert {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  KeyAndCert() = default;
  KeyAndCert(const KeyAndCert&) = delete;
  KeyAndCert& operator=(const KeyAndCert&) = delete;
  KeyAndCert(KeyAndCert&& o) noexcept : key(o.key), cert(o.cert) { o.key = nullptr, o.cert = nullptr; }
  KeyAndCert& operator=(KeyAndCert&& o) noexcept {
    std::swap(key, o.key);
    std::swap(cert, o.cert);
    return *this;
  }
  ~KeyAndCert();
};

KeyAndCert MakeCa(const std::string& name);
// san: OpenSSL subjectAltName text such as "IP:127.0.0.5,URI:urn:ulvo:hub:ab".
KeyAndCert MakeServerCert(const KeyAndCert& ca, long serial, const std::string& san, long notAfterSeconds = 86400,
                          long notBeforeSeconds = -3600);
std::string Pem(X509* cert);
std::string Der(X509* cert);
std::string Fingerprint(X509* cert);  // lowercase hex SHA-256 of the DER
// A DER CRL signed by the CA; nextUpdate 0 means "no next update".
// A DER CRL signed by ca; nextUpdate 0 names none, number -1 carries no CRL number.
std::string MakeCrl(const KeyAndCert& ca, time_t thisUpdate, time_t nextUpdate, const std::vector<long>& revoked,
                    long number = -1);

}  // namespace ulvo::bridge::test
