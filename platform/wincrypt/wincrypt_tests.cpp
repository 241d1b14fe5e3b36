/*
 * Checks the CryptoAPI functions from the caller's side, with OpenSSL as the independent source of
 * keys, certificates and a CRL that are built in memory, turned into DER and passed in as bytes.
 * Each certificate test starts from its own set of two CAs and a leaf key, so no state passes
 * between tests. Chain checks go through one helper that builds an engine around a single root and
 * returns the policy verdict. The base64 test needs no certificates and uses fixed texts with
 * known results. What a test creates on either side it must free with that side's own functions.
 */
#include <wincrypt.h>
#include <gtest/gtest.h>

#include "wide_text.h"

#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

EVP_PKEY* newKey() { return EVP_EC_gen("P-256"); }

// A certificate for the key, signed by the issuer (self-signed when null).
X509* makeCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, long serial, const char* san,
               long daysValid = 30) {
  X509* x = X509_new();
  // Version numbers start at zero, so 2 means v3, the version that allows extensions.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  // A daysValid of -1 puts the end a day in the past, which is how the expired leaf is made.
  X509_gmtime_adj(X509_getm_notAfter(x), daysValid * 86400);
  X509_set_pubkey(x, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC, (const unsigned char*)cn, -1, -1, 0);
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : X509_get_subject_name(x));
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer ? issuer : x, x, nullptr, nullptr, 0);
  auto add = [&](int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  };
  add(NID_basic_constraints, issuer ? "critical,CA:FALSE" : "critical,CA:TRUE");
  if (issuer) add(NID_ext_key_usage, "serverAuth");
  if (san) add(NID_subject_alt_name, san);
  X509_sign(x, issuerKey ? issuerKey : key, EVP_sha256());
  return x;
}

// The first i2d call only measures; the second writes and moves p forward, so it gets a copy of
// the data pointer.
Bytes der(X509* x) {
  Bytes b(i2d_X509(x, nullptr));
  unsigned char* p = b.data();
  i2d_X509(x, &p);
  return b;
}

// The DER bytes die on return, so this depends on the context keeping its own copy. Free the
// result with CertFreeCertificateContext.
PCCERT_CONTEXT context(X509* x) {
  Bytes b = der(x);
  return CertCreateCertificateContext(X509_ASN_ENCODING, b.data(), (DWORD)b.size());
}

// Members initialise in the order declared, so the keys must stay above the certificates that are
// made from them. Leaf certificates are not owned here; each test frees its own.
struct Pki {
  EVP_PKEY *caKey = newKey(), *otherKey = newKey(), *leafKey = newKey();
  X509* ca = makeCert(caKey, "Test CA", nullptr, nullptr, 1, nullptr);
  X509* other = makeCert(otherKey, "Other CA", nullptr, nullptr, 1, nullptr);
  ~Pki() {
    for (X509* x : {ca, other}) X509_free(x);
    for (EVP_PKEY* k : {caKey, otherKey, leafKey}) EVP_PKEY_free(k);
  }
};

// The policy status of a leaf checked against an exclusive root store holding only root.
DWORD sslStatus(PCCERT_CONTEXT leaf, PCCERT_CONTEXT root, const wchar_t* server, PCCERT_CONTEXT* top = nullptr) {
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  CertAddCertificateContextToStore(store, root, CERT_STORE_ADD_ALWAYS, nullptr);
  CERT_CHAIN_ENGINE_CONFIG config{};
  config.cbSize = sizeof config;
  // Trust is limited to this store, so the result does not depend on roots installed on the
  // machine.
  config.hExclusiveRoot = store;
  HCERTCHAINENGINE engine = nullptr;
  EXPECT_TRUE(CertCreateCertificateChainEngine(&config, &engine));
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  EXPECT_TRUE(CertGetCertificateChain(engine, leaf, nullptr, nullptr, &para, 0, nullptr, &chain));
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = const_cast<wchar_t*>(server);
  // No CRL is supplied, so an unknown revocation state must not decide the result.
  CERT_CHAIN_POLICY_PARA policy{sizeof policy, CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS, &ssl};
  CERT_CHAIN_POLICY_STATUS status{sizeof status, 0, 0, 0, nullptr};
  EXPECT_TRUE(CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status));
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  // The last element is the top of the chain. It is duplicated because the chain is freed below;
  // the caller must free the copy.
  if (top) *top = CertDuplicateCertificateContext(simple->rgpElement[simple->cElement - 1]->pCertContext);
  CertFreeCertificateChain(chain);
  CertFreeCertificateChainEngine(engine);
  CertCloseStore(store, 0);
  return status.dwError;
}

// Only ca is trusted. The good leaf passes for its own address and fails for another; the expired
// one and the one signed by the other CA fail under the right address.
TEST(WinCrypt, SslPolicyAgainstAnExclusiveRoot) {
  Pki pki;
  X509* good = makeCert(pki.leafKey, "hub", pki.ca, pki.caKey, 7, "IP:127.0.0.1,URI:urn:test:abc");
  X509* foreign = makeCert(pki.leafKey, "hub", pki.other, pki.otherKey, 7, "IP:127.0.0.1");
  X509* expired = makeCert(pki.leafKey, "hub", pki.ca, pki.caKey, 8, "IP:127.0.0.1", -1);
  PCCERT_CONTEXT ca = context(pki.ca), g = context(good), f = context(foreign), e = context(expired);
  PCCERT_CONTEXT top = nullptr;
  EXPECT_EQ(sslStatus(g, ca, L"127.0.0.1", &top), 0u);
  EXPECT_TRUE(CertCompareCertificate(X509_ASN_ENCODING, top->pCertInfo, ca->pCertInfo));
  CertFreeCertificateContext(top);
  EXPECT_EQ(sslStatus(g, ca, L"127.0.0.2"), (DWORD)CERT_E_CN_NO_MATCH);
  EXPECT_EQ(sslStatus(e, ca, L"127.0.0.1"), (DWORD)CERT_E_EXPIRED);
  EXPECT_NE(sslStatus(f, ca, L"127.0.0.1", &top), 0u);
  EXPECT_FALSE(CertCompareCertificate(X509_ASN_ENCODING, top->pCertInfo, ca->pCertInfo));
  CertFreeCertificateContext(top);

  // The subjectAltName decodes into its URL and IP entries.
  PCERT_EXTENSION ext = CertFindExtension(szOID_SUBJECT_ALT_NAME2, g->pCertInfo->cExtension, g->pCertInfo->rgExtension);
  ASSERT_NE(ext, nullptr);
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  ASSERT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData, ext->Value.cbData,
                                  CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size));
  ASSERT_EQ(names->cAltEntry, 2u);
  EXPECT_EQ(names->rgAltEntry[0].dwAltNameChoice, CERT_ALT_NAME_IP_ADDRESS);
  EXPECT_EQ(names->rgAltEntry[1].dwAltNameChoice, CERT_ALT_NAME_URL);
  EXPECT_EQ(ulvo::win32::toUtf8(names->rgAltEntry[1].pwszURL), "urn:test:abc");
  LocalFree(names);

  BYTE hash[32];
  DWORD hashSize = sizeof hash;
  EXPECT_TRUE(CertGetCertificateContextProperty(ca, CERT_SHA256_HASH_PROP_ID, hash, &hashSize));
  EXPECT_EQ(hashSize, 32u);
  for (PCCERT_CONTEXT c : {ca, g, f, e}) CertFreeCertificateContext(c);
  for (X509* x : {good, foreign, expired}) X509_free(x);
}

// Builds a CRL that revokes the leaf's serial 0x1234 and checks its times, its signature against
// the right and the wrong CA, and look-up of a listed and an unlisted certificate.
TEST(WinCrypt, CrlSignatureTimesAndLookUp) {
  Pki pki;
  X509* leaf = makeCert(pki.leafKey, "hub", pki.ca, pki.caKey, 0x1234, "IP:127.0.0.1");
  X509_CRL* crl = X509_CRL_new();
  X509_CRL_set_version(crl, 1);
  X509_CRL_set_issuer_name(crl, X509_get_subject_name(pki.ca));
  ASN1_TIME* now = ASN1_TIME_adj(nullptr, 1700000000, 0, 0);
  X509_CRL_set1_lastUpdate(crl, now);
  X509_REVOKED* r = X509_REVOKED_new();
  ASN1_INTEGER* serial = ASN1_INTEGER_new();
  ASN1_INTEGER_set(serial, 0x1234);
  X509_REVOKED_set_serialNumber(r, serial);
  X509_REVOKED_set_revocationDate(r, now);
  // The add0 call hands r over to the CRL, so it is not freed below; the serial and the time were
  // copied and are.
  X509_CRL_add0_revoked(crl, r);
  X509_CRL_sign(crl, pki.caKey, EVP_sha256());
  Bytes b(i2d_X509_CRL(crl, nullptr));
  unsigned char* p = b.data();
  i2d_X509_CRL(crl, &p);
  PCCRL_CONTEXT c = CertCreateCRLContext(X509_ASN_ENCODING, b.data(), (DWORD)b.size());
  ASSERT_NE(c, nullptr);
  uint64_t thisUpdate =
      ((uint64_t)c->pCrlInfo->ThisUpdate.dwHighDateTime << 32) | c->pCrlInfo->ThisUpdate.dwLowDateTime;
  // FILETIME counts 100 ns ticks from 1601, so the Unix time gets the seconds between 1601 and
  // 1970 added and is multiplied by ten million.
  EXPECT_EQ(thisUpdate, (1700000000ull + 11644473600ull) * 10000000ull);
  EXPECT_EQ(c->pCrlInfo->NextUpdate.dwHighDateTime | c->pCrlInfo->NextUpdate.dwLowDateTime, 0u);
  PCCERT_CONTEXT ca = context(pki.ca), other = context(pki.other), l = context(leaf);
  EXPECT_TRUE(CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CRL, (void*)c,
                                                CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT, (void*)ca, 0, nullptr));
  EXPECT_FALSE(CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CRL, (void*)c,
                                                 CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT, (void*)other, 0, nullptr));
  PCRL_ENTRY entry = nullptr;
  EXPECT_TRUE(CertFindCertificateInCRL(l, c, 0, nullptr, &entry));
  EXPECT_NE(entry, nullptr);
  // The call succeeds for an unlisted certificate too; entry is what tells revoked from not
  // revoked, here for the CA with serial 1.
  EXPECT_TRUE(CertFindCertificateInCRL(ca, c, 0, nullptr, &entry));
  EXPECT_EQ(entry, nullptr);
  EXPECT_EQ(CertCreateCRLContext(X509_ASN_ENCODING, b.data(), (DWORD)b.size() - 1), nullptr);
  for (PCCERT_CONTEXT x : {ca, other, l}) CertFreeCertificateContext(x);
  CertFreeCRLContext(c);
  ASN1_INTEGER_free(serial);
  ASN1_TIME_free(now);
  X509_CRL_free(crl);
  X509_free(leaf);
}

// The context refers to the store, and winhttp.cpp relies on this to reach the server's other
// certificates after it has closed the store.
TEST(WinCrypt, StoreContextsOutliveTheClosedStore) {
  Pki pki;
  Bytes b = der(pki.ca);
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  PCCERT_CONTEXT added = nullptr;
  ASSERT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, b.data(), (DWORD)b.size(),
                                               CERT_STORE_ADD_ALWAYS, &added));
  EXPECT_EQ(added->hCertStore, store);
  CertCloseStore(store, 0);
  // The store stays enumerable through the context until the context is freed.
  PCCERT_CONTEXT first = CertEnumCertificatesInStore(added->hCertStore, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->cbCertEncoded, b.size());
  CertFreeCertificateContext(first);
  CertFreeCertificateContext(added);
}

TEST(WinCrypt, Base64BothWays) {
  struct Case {
    std::string bytes, text;
  } cases[] = {{"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}};
  for (const Case& c : cases) {
    DWORD n = 0;
    ASSERT_TRUE(CryptBinaryToStringA((const BYTE*)c.bytes.data(), (DWORD)c.bytes.size(),
                                     CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, nullptr, &n));
    // n counts the terminator here; after the copy it does not, so resize(n) cuts the string to
    // the text.
    std::string out(n, '\0');
    ASSERT_TRUE(CryptBinaryToStringA((const BYTE*)c.bytes.data(), (DWORD)c.bytes.size(),
                                     CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, out.data(), &n));
    out.resize(n);
    EXPECT_EQ(out, c.text);
    BYTE buffer[8];
    DWORD size = sizeof buffer;
    ASSERT_TRUE(CryptStringToBinaryA(c.text.c_str(), 0, CRYPT_STRING_BASE64, buffer, &size, nullptr, nullptr));
    EXPECT_EQ(std::string((char*)buffer, size), c.bytes);
  }
  // In turn: empty, not a multiple of four, three padding characters, padding inside the text, and
  // a character outside the alphabet.
  for (const char* bad : {"", "Zg=", "Z===", "Zg==Zg==", "Z!=="}) {
    DWORD size = 0;
    EXPECT_FALSE(CryptStringToBinaryA(bad, 0, CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr)) << bad;
  }
  DWORD size = 0;
  EXPECT_TRUE(CryptStringToBinaryA("junk\n-----BEGIN X-----\nZm9v\n-----END X-----\n", 0, CRYPT_STRING_BASE64HEADER,
                                   nullptr, &size, nullptr, nullptr));
  EXPECT_EQ(size, 3u);
}

}  // namespace
