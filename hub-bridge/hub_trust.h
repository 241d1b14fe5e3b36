// Trust in a Hub: its CA pinned by SHA-256 fingerprint and cached per address,
// its CRL kept fresh, and each TLS server certificate checked against exactly
// that CA, the address, the Hub's identity URN and the CRL.
#pragma once

#include "hub_client.h"

#include <string>
#include <string_view>

namespace ulvo::bridge {

std::string PinHubCa(std::string_view address, std::string_view pin, HubTarget& target);
Crl FetchCrl(std::string_view address, const Certificate& ca);
std::string CheckServerCertificate(HINTERNET request, HubTarget& target);
std::string PrepareHubTarget(std::string_view address, std::string_view pin, std::string_view hubId,
                             HubTarget& target);
std::string CaFingerprint(PCCERT_CONTEXT certificate);
Certificate PemToCertificate(std::string_view text);

// Hub ids hold only hexadecimal digits and "-".
bool IsHubId(std::string_view hubId);

}  // namespace ulvo::bridge
