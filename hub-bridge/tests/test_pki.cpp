/*
 * Builds test-only X.509 material in memory with OpenSSL: a self-signed CA, server certificates it
 * signs, and DER revocation lists signed with the CA's key. A CA has to exist first, because the
 * other two builders borrow its certificate for the issuer name and its key for the signature. The
 * encoders turn a finished certificate into PEM, DER or a hex digest and leave ownership with the
 * caller.
 */
#include "test_pki.h"

#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

namespace ulvo::bridge::test {

// Both frees accept null, so a default-made or moved-from pair can be destroyed too.
KeyAndCert::~KeyAndCert() {
  X509_free(cert);
  EVP_PKEY_free(key);
}

namespace {

// The value is OpenSSL config text, such as "critical,CA:TRUE". X509_add_ext stores a copy, so the
// local extension is freed here.
void addExtension(X509* x, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  X509_add_ext(x, ext, -1);
  X509_EXTENSION_free(ext);
}

}  // namespace

KeyAndCert MakeCa(const std::string& name) {
  KeyAndCert ca;
  ca.key = EVP_EC_gen("P-256");
  ca.cert = X509_new();
  // Version numbers count from zero: 2 means X.509 v3, which extensions need.
  X509_set_version(ca.cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(ca.cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(ca.cert), -86400);
  X509_gmtime_adj(X509_getm_notAfter(ca.cert), 30L * 86400);
  X509_set_pubkey(ca.cert, ca.key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(ca.cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  X509_set_issuer_name(ca.cert, X509_get_subject_name(ca.cert));
  addExtension(ca.cert, ca.cert, NID_basic_constraints, "critical,CA:TRUE");
  addExtension(ca.cert, ca.cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Signing comes last because the signature covers names, dates and extensions; a later change
  // would break it.
  X509_sign(ca.cert, ca.key, EVP_sha256());
  return ca;
}

// Both times are offsets in seconds from now, so a negative notAfterSeconds gives a certificate
// that has already expired.
KeyAndCert MakeServerCert(const KeyAndCert& ca, long serial, const std::string& san, long notAfterSeconds,
                          long notBeforeSeconds) {
  KeyAndCert leaf;
  leaf.key = EVP_EC_gen("P-256");
  leaf.cert = X509_new();
  X509_set_version(leaf.cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(leaf.cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(leaf.cert), notBeforeSeconds);
  X509_gmtime_adj(X509_getm_notAfter(leaf.cert), notAfterSeconds);
  X509_set_pubkey(leaf.cert, leaf.key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(leaf.cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Ulvo Hub"), -1, -1, 0);
  X509_set_issuer_name(leaf.cert, X509_get_subject_name(ca.cert));
  addExtension(leaf.cert, ca.cert, NID_basic_constraints, "critical,CA:FALSE");
  addExtension(leaf.cert, ca.cert, NID_ext_key_usage, "serverAuth");
  if (!san.empty()) addExtension(leaf.cert, ca.cert, NID_subject_alt_name, san);
  X509_sign(leaf.cert, ca.key, EVP_sha256());
  return leaf;
}

std::string Pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // The BIO owns the buffer, so its bytes are copied before the BIO is freed.
  std::string pem(data, n);
  BIO_free(bio);
  return pem;
}

std::string Der(X509* cert) {
  // The first call only measures; the second writes and moves p forward, hence the separate
  // pointer.
  int n = i2d_X509(cert, nullptr);
  std::string der(n, '\0');
  auto* p = reinterpret_cast<unsigned char*>(der.data());
  i2d_X509(cert, &p);
  return der;
}

std::string Fingerprint(X509* cert) {
  std::string der = Der(cert);
  unsigned char digest[32];
  SHA256(reinterpret_cast<const unsigned char*>(der.data()), der.size(), digest);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) out += {hex[b >> 4], hex[b & 15]};
  return out;
}

std::string MakeCrl(const KeyAndCert& ca, time_t thisUpdate, time_t nextUpdate, const std::vector<long>& revoked,
                    long number) {
  X509_CRL* crl = X509_CRL_new();
  // Zero is a real CRL number and is written; only negative values leave the extension out.
  if (number >= 0) {
    ASN1_INTEGER* n = ASN1_INTEGER_new();
    ASN1_INTEGER_set(n, number);
    X509_CRL_add1_ext_i2d(crl, NID_crl_number, n, 0, 0);
    ASN1_INTEGER_free(n);
  }
  X509_CRL_set_version(crl, 1);
  X509_CRL_set_issuer_name(crl, X509_get_subject_name(ca.cert));
  // This one time is both the CRL's this-update and the revocation date of each revoked serial, so
  // it is freed after the loop.
  ASN1_TIME* t = ASN1_TIME_set(nullptr, thisUpdate);
  X509_CRL_set1_lastUpdate(crl, t);
  if (nextUpdate) {
    ASN1_TIME* n = ASN1_TIME_set(nullptr, nextUpdate);
    X509_CRL_set1_nextUpdate(crl, n);
    ASN1_TIME_free(n);
  }
  for (long serial : revoked) {
    X509_REVOKED* r = X509_REVOKED_new();
    ASN1_INTEGER* s = ASN1_INTEGER_new();
    ASN1_INTEGER_set(s, serial);
    X509_REVOKED_set_serialNumber(r, s);
    X509_REVOKED_set_revocationDate(r, t);
    // The CRL takes ownership of r, while the serial was copied into it, so only s is freed.
    X509_CRL_add0_revoked(crl, r);
    ASN1_INTEGER_free(s);
  }
  X509_CRL_sort(crl);
  X509_CRL_sign(crl, ca.key, EVP_sha256());
  ASN1_TIME_free(t);
  int n = i2d_X509_CRL(crl, nullptr);
  std::string der(n, '\0');
  auto* p = reinterpret_cast<unsigned char*>(der.data());
  i2d_X509_CRL(crl, &p);
  X509_CRL_free(crl);
  return der;
}

}  // namespace ulvo::bridge::test
