// Trust in a Hub: its CA pinned by SHA-256 fingerprint and cached per address,
// its CRL kept fresh, and each TLS server certificate checked against exactly
// that CA, the address, the Hub's identity URN and the CRL.
#pragma once

#include "hub_client.h"

#include <optional>
#include <string>
#include <string_view>

namespace ulvo::bridge {

// One pinned Hub CA with the newest valid CRL seen for it.
struct HubCaEntry {
  std::string pin;
  Certificate caCertificate;
  Crl crl;
  uint64_t crlThisUpdate = 0, crlNextUpdate = 0;  // FILETIME ticks; 0 when none
  // The highest CRL number seen from this CA (big-endian magnitude, no leading
  // zero bytes); none until a numbered CRL was kept.
  std::optional<std::string> crlNumber;
  uint64_t checkedAt = 0;  // tick count of the last CA or CRL fetch
};

// Keeps a CRL unless its this-update is older than the held one's or more than
// a few minutes ahead of the clock, or its CRL number is lower than the highest
// seen (or missing after a numbered one); always stamps checkedAt.
void StoreCrl(HubCaEntry& entry, const Crl& crl);
// The CRL number of a CRL: none when it has no readable number.
std::optional<std::string> CrlNumber(PCCRL_CONTEXT crl);
// The CRL to check against and the CRL state of this thread's request: "stale"
// once its next update has passed, and for a CRL that names no next update.
Crl CrlFreshness(const HubCaEntry& entry);

std::string PinHubCa(std::string_view address, std::string_view pin, HubTarget& target);
Crl FetchCrl(std::string_view address, const Certificate& ca);
std::string CheckServerCertificate(HINTERNET request, HubTarget& target);
std::string PrepareHubTarget(std::string_view address, std::string_view pin, std::string_view hubId, HubTarget& target);
std::string CaFingerprint(PCCERT_CONTEXT certificate);
Certificate PemToCertificate(std::string_view text);

// Hub ids hold only hexadecimal digits and "-".
bool IsHubId(std::string_view hubId);

}  // namespace ulvo::bridge
