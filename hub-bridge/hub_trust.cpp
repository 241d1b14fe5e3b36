// The CA cache maps a lowercase Hub address to the CA verified against a pin
// and the newest valid CRL seen for it. Certificates and CRLs are shared
// pointers, so a request keeps the ones it took even when the entry moves on.
#include "hub_trust.h"

#include "encodings.h"
#include "http_io.h"
#include "hub_interface.h"
#include "labels.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

namespace ulvo::bridge {
namespace {

// Guards caCache and its entries. PinHubCa holds it to look up or update an entry, but not while
// it talks to a Hub, so a slow Hub doesn't hold up requests to others.
std::mutex caLock;
std::map<std::string, HubCaEntry> caCache;

constexpr uint64_t kRecheckMs = 600000;
// How far ahead of our clock a CRL's this-update may lie (FILETIME ticks of 100 ns).
constexpr uint64_t kCrlClockSkew = 5ull * 60 * 10000000;

uint64_t ticks(const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

uint64_t nowFileTime() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return ticks(now);
}

Certificate own(PCCERT_CONTEXT c) {
  return Certificate(c, [](PCCERT_CONTEXT p) { CertFreeCertificateContext(p); });
}
Crl own(PCCRL_CONTEXT c) {
  return Crl(c, [](PCCRL_CONTEXT p) { CertFreeCRLContext(p); });
}

}  // namespace

std::optional<std::string> CrlNumber(PCCRL_CONTEXT crl) {
  if (crl == nullptr || crl->pCrlInfo == nullptr) return std::nullopt;
  PCERT_EXTENSION ext = CertFindExtension(szOID_CRL_NUMBER, crl->pCrlInfo->cExtension, crl->pCrlInfo->rgExtension);
  if (ext == nullptr) return std::nullopt;
  // The extension's value is a DER INTEGER, non-negative, of at most 20 octets.
  const BYTE* p = ext->Value.pbData;
  const DWORD size = ext->Value.cbData;
  // The length must be a single byte that covers exactly the rest of the value. The limit of 21
  // leaves room for the zero octet that DER puts before a number whose top bit is set: 02 02 00 80
  // has size 4 and length 2, and gives the one byte 80. Zero itself (02 01 00) gives an empty
  // string, which still counts as a number, unlike nullopt.
  if (size < 3 || p[0] != 0x02 || p[1] >= 0x80 || p[1] != size - 2 || p[1] > 21 || (p[2] & 0x80)) return std::nullopt;
  std::string magnitude(reinterpret_cast<const char*>(p + 2), size - 2);
  size_t first = magnitude.find_first_not_of('\0');
  magnitude.erase(0, first == std::string::npos ? magnitude.size() : first);
  return magnitude;
}

namespace {

// Both magnitudes come without leading zero bytes, so the shorter one is smaller: FF (one byte) is
// below 01 00 (two). At equal length the bytes are compared as unsigned, or 80 would sort below 7F
// where char is signed.
bool lowerNumber(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

}  // namespace

// An older CRL than the one held is dropped, so nobody can roll the bridge back:
// older by its this-update or, more surely, by its CRL number, which the CA
// raises with every CRL it issues. One dated ahead of the clock is no CRL yet.
void StoreCrl(HubCaEntry& entry, const Crl& crl) {
  if (crl) {
    const uint64_t thisUpdate = ticks(crl->pCrlInfo->ThisUpdate);
    const std::optional<std::string> number = CrlNumber(crl.get());
    const bool ahead = thisUpdate > nowFileTime() + kCrlClockSkew;
    const bool older = entry.crlThisUpdate != 0 && thisUpdate < entry.crlThisUpdate;
    // An equal this-update and an equal number both pass, so fetching the held CRL again simply
    // stores it anew. Once a number is kept, a CRL without one counts as lower, since its place in
    // the order can't be known.
    const bool lower = entry.crlNumber && (!number || lowerNumber(*number, *entry.crlNumber));
    if (!ahead && !older && !lower) {
      entry.crl = crl;
      entry.crlThisUpdate = thisUpdate;
      entry.crlNextUpdate = ticks(crl->pCrlInfo->NextUpdate);
      if (number) entry.crlNumber = number;
    }
  }
  // Stamped after a failed fetch or a dropped CRL too, so the next attempt waits out kRecheckMs
  // instead of being repeated for each request.
  entry.checkedAt = GetTickCount64();
}

// A stale CRL still revokes what it lists; the state tells the router and the
// panel that revocation news may be missing.
Crl CrlFreshness(const HubCaEntry& entry) {
  if (!entry.crl) {
    CurrentCrlState = "unavailable";
    return nullptr;
  }
  // A CRL that names no next update gives no assurance of being current.
  CurrentCrlState = entry.crlNextUpdate != 0 && entry.crlNextUpdate >= nowFileTime() ? "fresh" : "stale";
  return entry.crl;
}

namespace {

// Reads the entry, so the caller must hold caLock. It also sets CurrentCrlState for the calling
// thread, so it has to run on the thread that answers the request.
void setTarget(const HubCaEntry& entry, HubTarget& target) {
  target.caCertificate = entry.caCertificate;
  target.crl = CrlFreshness(entry);
}

}  // namespace

bool IsHubId(std::string_view hubId) {
  for (char c : hubId)
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '-') return false;
  return true;
}

// PinHubCa compares the result with the pin character by character, so a pin must be written just
// as HexLower writes the 32 bytes.
std::string CaFingerprint(PCCERT_CONTEXT certificate) {
  uint8_t hash[32];
  DWORD size = sizeof hash;
  if (certificate == nullptr ||
      !CertGetCertificateContextProperty(certificate, CERT_SHA256_HASH_PROP_ID, hash, &size) || size != 32)
    return {};
  return HexLower(std::string_view(reinterpret_cast<char*>(hash), 32));
}

// The first decoding call only asks for the size, the second fills the buffer. The text must carry
// its BEGIN and END lines.
Certificate PemToCertificate(std::string_view text) {
  std::string pem(text);
  DWORD size = 0;
  if (pem.empty() || !CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                                           nullptr, &size, nullptr, nullptr))
    return nullptr;
  std::string der(size, '\0');
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr))
    return nullptr;
  PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                  reinterpret_cast<const BYTE*>(der.data()), size);
  return c ? own(c) : nullptr;
}

// The download runs without a target, so the signature by the given CA is what makes the CRL
// acceptable. A failure gives null, which leaves the CRL held by the entry in place.
Crl FetchCrl(std::string_view address, const Certificate& ca) {
  HubAnswer answer = HubGet(address, HubCrlPath, {}, nullptr);
  if (!answer.ok || answer.status != 200 || answer.body.empty() || !ca) return nullptr;
  PCCRL_CONTEXT crl =
      CertCreateCRLContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, reinterpret_cast<const BYTE*>(answer.body.data()),
                           static_cast<DWORD>(answer.body.size()));
  if (crl == nullptr) return nullptr;
  Crl owned = own(crl);
  if (!CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CRL,
                                         const_cast<CRL_CONTEXT*>(crl), CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
                                         const_cast<CERT_CONTEXT*>(ca.get()), 0, nullptr))
    return nullptr;
  return owned;
}

// A cached CA checked less than ten minutes ago needs no network, an older one gets only a new
// CRL, and an unknown address or a different pin fetches the CA and compares its fingerprint. A
// missing CRL is no error here; it shows in CurrentCrlState. An empty string means success.
std::string PinHubCa(std::string_view address, std::string_view pin, HubTarget& target) {
  std::string key = Lowercase(address);
  Certificate cached;
  {
    std::lock_guard lock(caLock);
    auto it = caCache.find(key);
    if (it != caCache.end() && it->second.pin == pin) {
      if (GetTickCount64() - it->second.checkedAt < kRecheckMs) {
        setTarget(it->second, target);
        return {};
      }
      cached = it->second.caCertificate;
    }
  }
  if (cached) {
    Crl crl = FetchCrl(address, cached);
    std::lock_guard lock(caLock);
    HubCaEntry& entry = caCache[key];
    // The pin is compared again because the lock was free during the fetch: a CRL from the old CA
    // must not land in an entry that now belongs to another.
    if (entry.pin == pin) {
      StoreCrl(entry, crl);
      setTarget(entry, target);
    } else {  // another thread re-pinned meanwhile; use what was verified here
      target.caCertificate = cached;
      target.crl = nullptr;
      CurrentCrlState = "unavailable";
    }
    return {};
  }

  HubAnswer answer = HubGet(address, HubCaPath, {}, nullptr);
  if (!answer.ok) return answer.error;
  if (answer.status != 200) return "the Hub has no CA to pin (HTTP " + std::to_string(answer.status) + ")";
  Certificate ca = PemToCertificate(answer.body);
  if (!ca) return "the Hub's CA couldn't be read";
  if (CaFingerprint(ca.get()) != pin)
    return "the Hub's CA no longer matches the fingerprint you trusted: reconnect and compare again";
  Crl crl = FetchCrl(address, ca);
  std::lock_guard lock(caLock);
  HubCaEntry& entry = caCache[key];
  // Must come before StoreCrl, which would otherwise measure the new CA's CRL against the old CA's
  // dates and numbers. If another thread stored the same pin meanwhile, its CRL stays and an older
  // one fetched here is dropped.
  if (entry.pin != pin) {
    entry.crl = nullptr;
    entry.crlThisUpdate = entry.crlNextUpdate = 0;
    entry.crlNumber.reset();  // numbers belong to the CA that was pinned before
  }
  entry.pin = std::string(pin);
  entry.caCertificate = ca;
  StoreCrl(entry, crl);
  setTarget(entry, target);
  return {};
}

// Runs from onSendRequest on the live connection; an empty string means the certificate is
// accepted. The checks go in turn, and the first refusal decides the message: chain to the pinned
// CA, policy and host name, Hub URN, then CRL.
std::string CheckServerCertificate(HINTERNET request, HubTarget& target) {
  PCCERT_CONTEXT server = nullptr;
  DWORD size = sizeof server;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &server, &size) || server == nullptr)
    return "no server certificate";
  Certificate serverCert = own(server);
  if (!target.caCertificate) return "chain engine failed";

  HCERTSTORE roots = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  HCERTCHAINENGINE engine = nullptr;
  CERT_CHAIN_ENGINE_CONFIG config{};
  config.cbSize = sizeof config;
  // With an exclusive root store the engine trusts the pinned CA alone, not the roots installed in
  // Windows.
  config.hExclusiveRoot = roots;
  bool engineMade =
      roots && CertAddCertificateContextToStore(roots, target.caCertificate.get(), CERT_STORE_ADD_ALWAYS, nullptr) &&
      CertCreateCertificateChainEngine(&config, &engine);
  std::string message;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!engineMade) {
    message = "chain engine failed";
  } else {
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    if (!CertGetCertificateChain(engine, server, nullptr, server->hCertStore, &para, 0, nullptr, &chain)) {
      message = "chain build failed";
    } else {
      // CertGetCertificateChain also succeeds for a chain that ends elsewhere, so its last element
      // is compared with the pinned CA.
      const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
      PCCERT_CONTEXT top = simple->rgpElement[simple->cElement - 1]->pCertContext;
      if (!CertCompareCertificate(X509_ASN_ENCODING, top->pCertInfo, target.caCertificate->pCertInfo)) {
        message = "the server's certificate isn't from the pinned Hub CA";
      } else {
        SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
        ssl.cbSize = sizeof ssl;
        ssl.dwAuthType = AUTHTYPE_SERVER;
        std::wstring host = target.hostName;
        ssl.pwszServerName = host.data();
        CERT_CHAIN_POLICY_PARA policy{sizeof policy, CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS, &ssl};
        CERT_CHAIN_POLICY_STATUS status{sizeof status, 0, 0, 0, nullptr};
        // The return value only tells whether the policy could be evaluated; the verdict is in
        // dwError. Unknown revocation is ignored because the chain was built without revocation
        // checks, and the CRL is consulted below.
        if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) {
          message = "chain policy failed";
        } else if (status.dwError == static_cast<DWORD>(CERT_E_CN_NO_MATCH)) {
          message = "the Hub's certificate isn't for this address";
        } else if (status.dwError != 0) {
          char text[64];
          std::snprintf(text, sizeof text, "certificate refused (0x%08lx)", static_cast<unsigned long>(status.dwError));
          message = text;
        }
      }
    }
  }
  // Without a Hub id this step is skipped. Otherwise a URL entry among the alternative names must
  // equal the URN, ignoring case: for the id 3F-A2, urn:ulvo:hub:3f-a2 matches.
  if (message.empty() && !target.hubUrn.empty()) {
    bool named = false;
    PCERT_EXTENSION ext =
        CertFindExtension(szOID_SUBJECT_ALT_NAME2, server->pCertInfo->cExtension, server->pCertInfo->rgExtension);
    CERT_ALT_NAME_INFO* names = nullptr;
    DWORD namesSize = 0;
    if (ext && CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData, ext->Value.cbData,
                                   CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &namesSize)) {
      for (DWORD i = 0; i < names->cAltEntry && !named; ++i)
        named = names->rgAltEntry[i].dwAltNameChoice == CERT_ALT_NAME_URL &&
                Lowercase(Narrow(names->rgAltEntry[i].pwszURL)) == Lowercase(Narrow(target.hubUrn));
      LocalFree(names);
    }
    if (!named) message = "the certificate isn't this Hub's (it doesn't name its Hub id)";
  }
  if (message.empty() && target.crl) {
    PCRL_ENTRY entry = nullptr;
    // The call succeeds whenever the search could be done; a non-null entry is what means revoked.
    if (CertFindCertificateInCRL(server, target.crl.get(), 0, nullptr, &entry) && entry != nullptr)
      message = "the Hub has revoked this certificate (a replaced or removed PC)";
  }
  if (chain) CertFreeCertificateChain(chain);
  if (engine) CertFreeCertificateChainEngine(engine);
  if (roots) CertCloseStore(roots, 0);
  return message;
}

// Must run before HubRequest gets the target, since CheckServerCertificate refuses one without a
// CA. The address carries no port, because it also becomes the host name that the certificate must
// match. On an error the target may already be partly filled.
std::string PrepareHubTarget(std::string_view address, std::string_view pin, std::string_view hubId,
                             HubTarget& target) {
  std::string error = PinHubCa(address, pin, target);
  if (!error.empty()) return error;
  target.hostName = Wide(address);
  if (!hubId.empty()) {
    if (!IsHubId(hubId)) return "bad Hub id";
    target.hubUrn = Wide(std::string(HubUrnPrefix) + std::string(hubId));
  }
  return {};
}

}  // namespace ulvo::bridge
