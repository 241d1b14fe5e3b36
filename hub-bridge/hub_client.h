// The one synchronous operation through which the bridge reaches a Hub:
// HTTPS to port 3470 over WinHTTP, no proxy, no redirects, fixed time-outs,
// capped answers under a process-wide byte budget. With a target, the server
// certificate is checked by the bridge itself once TLS is up and before any
// request byte is written.
#pragma once

#include <wincrypt.h>
#include <winhttp.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace ulvo::bridge {

using Certificate = std::shared_ptr<const CERT_CONTEXT>;
using Crl = std::shared_ptr<const CRL_CONTEXT>;

// Bytes held by all live answers; limit 256 MiB. One answer holds at most 128 MiB.
extern std::atomic<uint64_t> DownloadBudget;
inline constexpr uint64_t DownloadBudgetLimit = 0x10000000, AnswerLimit = 0x8000000;

// Takes bytes from the budget; false (nothing taken) when the total would pass the limit.
bool ReserveDownload(uint64_t bytes);

struct HubAnswer {
  HubAnswer() = default;
  HubAnswer(HubAnswer&& other) noexcept { *this = std::move(other); }
  HubAnswer& operator=(HubAnswer&& other) noexcept;
  HubAnswer(const HubAnswer&) = delete;
  ~HubAnswer();

  bool ok = false;
  uint32_t status = 0;
  std::string contentType, etag, body, error;
  uint64_t reservedBytes = 0;
};

struct HubTarget {
  Certificate caCertificate;
  Crl crl;
  std::wstring hostName;
  std::wstring hubUrn;
  std::string certificateError;
  bool requestClosed = false;  // the certificate check closed the request handle
};

HubAnswer HubRequest(std::string_view address, std::string_view path, std::string_view authorization, HubTarget* target,
                     std::string_view method, std::string_view body, std::string_view commandId,
                     std::wstring_view extraHeaders);
HubAnswer HubGet(std::string_view address, std::string_view path, std::string_view authorization, HubTarget* target);
std::string QueryHubHeader(HINTERNET request, DWORD kind);

}  // namespace ulvo::bridge
