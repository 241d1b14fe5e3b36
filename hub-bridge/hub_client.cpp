// HubRequest over WinHTTP. The header block may carry an app key, so it is
// wiped as soon as the request has been sent.
#include "hub_client.h"

#include "encodings.h"
#include "hub_interface.h"
#include "hub_trust.h"

namespace ulvo::bridge {

// Holds the sum of reservedBytes over the live answers: HubRequest raises both together, and an
// answer's destructor or a move assignment gives its share back. Clearing reservedBytes without
// that would shrink the budget for the rest of the process.
std::atomic<uint64_t> DownloadBudget{0};

// Adds first and checks afterwards, so two threads can't both pass on the same old total. With
// 268,435,000 bytes held, 1,000 more make 268,436,000, over the limit of 268,435,456, and are
// taken back. Until then another thread may be refused bytes that would have fitted.
bool ReserveDownload(uint64_t bytes) {
  uint64_t total = DownloadBudget.fetch_add(bytes) + bytes;
  if (total > DownloadBudgetLimit) {
    DownloadBudget.fetch_sub(bytes);
    return false;
  }
  return true;
}

// Gives back this answer's own reservation before taking over the other's, and zeroes the other's
// so that its destructor doesn't return the same bytes twice. The self-assignment test keeps a
// live reservation from being released. The move constructor runs through here too, with
// reservedBytes still 0.
HubAnswer& HubAnswer::operator=(HubAnswer&& other) noexcept {
  if (this != &other) {
    DownloadBudget.fetch_sub(reservedBytes);
    ok = other.ok;
    status = other.status;
    contentType = std::move(other.contentType);
    etag = std::move(other.etag);
    body = std::move(other.body);
    error = std::move(other.error);
    reservedBytes = other.reservedBytes;
    other.reservedBytes = 0;
  }
  return *this;
}

HubAnswer::~HubAnswer() { DownloadBudget.fetch_sub(reservedBytes); }

namespace {

// WinHTTP calls this during the send, with the HubTarget pointer that HubRequest passed as
// context. A callback has no return value, so a refusal is reported through the target's fields,
// which HubRequest reads once the send returns.
void onSendRequest(HINTERNET request, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
  auto* target = reinterpret_cast<HubTarget*>(context);
  if (status != WINHTTP_CALLBACK_STATUS_SENDING_REQUEST || target == nullptr) return;
  std::string message = CheckServerCertificate(request, *target);
  if (!message.empty()) {
    target->certificateError = message;
    target->requestClosed = true;
    WinHttpCloseHandle(request);  // aborts before any request byte is written
  }
}

}  // namespace

std::string QueryHubHeader(HINTERNET request, DWORD kind) {
  // A header that doesn't fit in 512 units makes the query fail and reads as empty, just like an
  // absent one.
  wchar_t buffer[512];
  DWORD size = sizeof buffer;
  if (!WinHttpQueryHeaders(request, kind, WINHTTP_HEADER_NAME_BY_INDEX, buffer, &size, WINHTTP_NO_HEADER_INDEX))
    return {};
  std::string out;
  for (DWORD i = 0; i < size / sizeof(wchar_t); ++i) {
    wchar_t unit = buffer[i];
    // Controls are replaced too: this text goes into the panel's answer headers.
    out += unit >= 0x20 && unit < 0x7F ? static_cast<char>(unit) : '?';
  }
  return out;
}

// Without a target nothing judges the server's certificate, so a caller must verify what it gets,
// as PinHubCa does by fingerprint and FetchCrl by signature. On failure status and a partial body
// may remain, so test ok before using them.
HubAnswer HubRequest(std::string_view address, std::string_view path, std::string_view authorization, HubTarget* target,
                     std::string_view method, std::string_view body, std::string_view commandId,
                     std::wstring_view extraHeaders) {
  HubAnswer answer;
  HINTERNET session = WinHttpOpen(L"Ulvo-Hub-bridge/1", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr) {
    answer.error = "WinHttpOpen failed";
    return answer;
  }
  WinHttpSetTimeouts(session, 5000, 5000, 15000, 60000);
  std::wstring host = Wide(address), object = Wide(path), verb = Wide(method);
  HINTERNET connect = WinHttpConnect(session, host.c_str(), static_cast<INTERNET_PORT>(HubPort), 0);
  HINTERNET request = connect ? WinHttpOpenRequest(connect, verb.c_str(), object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                                   WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE)
                              : nullptr;
  if (request == nullptr) {
    answer.error = "couldn't open the request";
  } else {
    DWORD flags = 0x3300;  // WinHTTP completes TLS whatever the certificate; the bridge checks it
    WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
    DWORD disable = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);
    if (target) WinHttpSetStatusCallback(request, onSendRequest, WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0);

    // Reserved up front so that no copy of the key is left behind by growth.
    std::wstring headers;
    headers.reserve(8192 + extraHeaders.size());
    if (!authorization.empty()) {
      std::wstring value = Wide(authorization);
      headers += L"Authorization: ";
      headers += value;
      headers += L"\r\n";
      Wipe(value);
    }
    if (!body.empty()) headers += L"Content-Type: application/json\r\n";
    if (!commandId.empty()) headers += L"Command-Id: " + Wide(commandId) + L"\r\n";
    headers += extraHeaders;
    BOOL sent = WinHttpSendRequest(request, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                                   headers.empty() ? 0 : static_cast<DWORD>(headers.size()),
                                   body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()),
                                   static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()),
                                   reinterpret_cast<DWORD_PTR>(target));
    // Read before Wipe or another call can replace the thread's last error.
    DWORD sendError = GetLastError();
    Wipe(headers);
    // A refused certificate is looked at first, because the failed send is then just a consequence
    // of the closed handle. HubRequest doesn't clear this field, so a target that was refused once
    // can't serve another request.
    if (target && !target->certificateError.empty()) {
      answer.error = "pin: " + target->certificateError;
    } else if (sent && WinHttpReceiveResponse(request, nullptr)) {
      DWORD status = 0, size = sizeof status;
      WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                          &status, &size, WINHTTP_NO_HEADER_INDEX);
      answer.status = status;
      answer.contentType = QueryHubHeader(request, WINHTTP_QUERY_CONTENT_TYPE);
      answer.etag = QueryHubHeader(request, WINHTTP_QUERY_ETAG);
      for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request, &available) || available == 0) break;
        if (answer.body.size() + available > AnswerLimit) {
          answer.error = "the Hub's answer is too large";
          break;
        }
        if (!ReserveDownload(available)) {
          answer.error = "the bridge is busy with other downloads: try again";
          break;
        }
        // Counts what was reserved, not what is read: if 8,192 bytes were available and 8,000
        // arrive, the body grows by 8,000 and the destructor still returns 8,192.
        answer.reservedBytes += available;
        size_t at = answer.body.size();
        answer.body.resize(at + available);
        DWORD read = 0;
        if (!WinHttpReadData(request, answer.body.data() + at, available, &read)) {
          answer.body.resize(at);
          answer.error = "reading the Hub's answer failed";
          break;
        }
        answer.body.resize(at + read);
      }
    } else {
      DWORD code = sent ? GetLastError() : sendError;
      answer.error = "the Hub can't be reached (WinHTTP " + std::to_string(code) + ")";
    }
  }
  answer.ok = answer.error.empty();
  if (request && !(target && target->requestClosed)) WinHttpCloseHandle(request);
  if (connect) WinHttpCloseHandle(connect);
  WinHttpCloseHandle(session);
  return answer;
}

HubAnswer HubGet(std::string_view address, std::string_view path, std::string_view authorization, HubTarget* target) {
  return HubRequest(address, path, authorization, target, "GET", {}, {}, {});
}

}  // namespace ulvo::bridge
