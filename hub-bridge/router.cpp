/*
 * Takes one accepted socket from reading its request to closing it. RouteRequest runs its checks
 * in a fixed order, then picks a handler by path: hello works from the bridge secret and a nonce,
 * while the other routes also need a Hub address. A forwarded request has its masked app key
 * opened, the Hub's CA pinned and the revocation state looked at before anything goes to the Hub.
 * The handlers write the answer and return, so wiping the request and closing the socket stay with
 * RouteRequest.
 */
#include "router.h"

#include "app_key_asks.h"
#include "encodings.h"
#include "hub_interface.h"
#include "hub_trust.h"
#include "labels.h"
#include "panel_keys.h"
#include "startup.h"

#include <cctype>

namespace ulvo::bridge {
namespace {

std::string_view secret() { return std::string_view(reinterpret_cast<const char*>(BridgeSecret), sizeof BridgeSecret); }

void plain(SOCKET socket, unsigned status, std::string_view word, std::string_view text) {
  WriteAnswer(socket, status, "text/plain", text, word, {});
}

// Accepts 1 to 253 bytes of ASCII letters, digits, dots, hyphens and colons: "hub-1.local" passes,
// "hub/x" and "a@b" don't. The c < 0x80 test holds even if the locale counts higher bytes as
// letters, and the unsigned loop variable keeps the argument of isalnum in its valid range.
bool isAddress(std::string_view address) {
  if (address.empty() || address.size() > 253) return false;
  for (unsigned char c : address)
    if (!(std::isalnum(c) && c < 0x80) && c != '.' && c != '-' && c != ':') return false;
  return true;
}

// Takes 1 to 64 letters, digits or hyphens, so a 36-character UUID fits. Without spaces or control
// bytes the id can't break out of a header value.
bool isCommandId(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (unsigned char c : id)
    if (!(std::isalnum(c) && c < 0x80) && c != '-') return false;
  return true;
}

// A Hub path goes into the request line: visible ASCII only, no "..". The Hub
// decodes it once more, so a "%" left after our decoding (a double-encoded "..")
// would be read differently there than checked here: none may remain.
bool isHubPath(std::string_view path) {
  // The empty test must come first, since front() on an empty view is undefined. "/a/%2e%2e/b"
  // holds no literal ".." and is refused for its percent sign.
  return !path.empty() && path.front() == '/' && path.find("..") == std::string_view::npos &&
         path.find('%') == std::string_view::npos && IsVisibleAscii(path);
}

void hello(SOCKET socket, std::string_view query) {
  // The proof is made over the lower-case nonce, so a caller that sent upper-case hex must lower
  // it before comparing.
  std::string nonce = Lowercase(QueryParam(query, "nonce"));
  if (!IsHelloNonce(nonce)) return plain(socket, 400, "nonce", "a nonce is 32 to 128 hex digits");
  std::string proof = HelloProof(secret(), nonce);
  if (proof.empty()) return SendErrorAnswer(socket, "proof", "the bridge couldn't compute its proof");
  WriteAnswer(socket, 200, "application/json",
              "{\"proof\":\"" + proof + "\",\"port\":" + std::to_string(BridgePort) + ",\"key\":\"masked\"}", {}, {});
}

// Re-serialises the three health fields the panel reads, so a Hub can neither
// inject fields nor break the answer's JSON.
std::string healthJson(const HubAnswer& answer) {
  // A failed or odd health answer becomes an empty object, which the caller can still paste into
  // its own JSON.
  if (!answer.ok || answer.status != 200 || answer.body.empty() || answer.body[0] != '{') return "{}";
  std::string out = "{";
  for (const char* field : {"caFingerprint", "role", "page"}) {
    std::string value = JsonStringField(answer.body, field);
    if (value.empty()) continue;
    // More than the opening brace means a field is already written. If caFingerprint is missing
    // and role is "main", the result is {"role":"main"} with no stray comma.
    if (out.size() > 1) out += ',';
    out += "\"" + std::string(field) + "\":\"" + JsonEscapeShort(value) + "\"";
  }
  return out + "}";
}

// Fetches the CA and health with no key and no pinned target, then computes the fingerprint from
// the certificate itself instead of taking the Hub's word. A failed CA fetch ends the probe; a
// failed health fetch just leaves "health" as {}.
void probe(SOCKET socket, std::string_view address) {
  HubAnswer ca = HubGet(address, HubCaPath, {}, nullptr);
  if (!ca.ok) return SendErrorAnswer(socket, "unreachable", ca.error);
  if (ca.status != 200)
    return SendErrorAnswer(socket, "no-ca", "the Hub has no CA (HTTP " + std::to_string(ca.status) + ")");
  Certificate certificate = PemToCertificate(ca.body);
  if (!certificate) return SendErrorAnswer(socket, "bad-ca", "the Hub's CA couldn't be read");
  std::string fingerprint = CaFingerprint(certificate.get());
  std::string health = healthJson(HubGet(address, HubHealthPath, {}, nullptr));
  WriteAnswer(socket, 200, "application/json",
              "{\"fingerprint\":\"" + fingerprint + "\",\"pem\":\"" + JsonEscapeShort(ca.body) +
                  "\",\"health\":" + health + "}",
              {}, {});
}

void forward(SOCKET socket, const BridgeRequest& request, std::string_view path, std::string_view query,
             std::string_view address) {
  bool post = path == "/v1/post";
  if (request.method != (post ? "POST" : "GET"))
    return plain(socket, 405, "method", "GET for /v1/get, POST for /v1/post");
  std::string hubPath = QueryParam(query, "path");
  // A POST has to name the one usage path and carry both a body and a well-formed command id; this
  // is settled before the key is opened.
  if (post && (hubPath != HubUsagePath || request.body.empty() || !isCommandId(request.commandId)))
    return SendErrorAnswer(socket, "post", "only usage reports, with a Command-Id, are sent through the bridge");
  if (!isHubPath(hubPath)) return SendErrorAnswer(socket, "path", "bad path");

  std::string authorization;
  if (!request.key.empty()) {
    // The key's MAC covers these five values, so a key wrapped for another method, address, path,
    // body or command id doesn't open here.
    PanelKeyContext context{request.method, std::string(address), hubPath, Sha256Hex(request.body), request.commandId};
    std::string appKey;
    if (!OpenPanelKey(secret(), request.key, context, appKey))
      return WriteAnswer(socket, 403, "text/plain; charset=utf-8", KeyRefusedText, "key", {});
    // Room for the 7 characters of "Bearer " plus the key, taken up front: growing the string
    // later could leave a partial copy of the key in freed memory that Wipe can't reach.
    authorization.reserve(7 + appKey.size());
    authorization += "Bearer ";
    authorization += appKey;
    Wipe(appKey);
  }
  // From here on each return wipes authorization first; a new early return must do the same.
  if (!IsHubId(request.hubId)) {
    Wipe(authorization);
    return SendErrorAnswer(socket, "hub-id", "bad Hub id");
  }
  HubTarget target;
  if (std::string e = PinHubCa(address, request.pin, target); !e.empty()) {
    Wipe(authorization);
    return SendErrorAnswer(socket, "pin", e);
  }
  // An app key only travels when revocation news is current.
  if (!authorization.empty() && CurrentCrlState != "fresh") {
    Wipe(authorization);
    return SendErrorAnswer(socket, "pin",
                           CurrentCrlState == "stale"
                               ? "the Hub's revocation list is out of date: nothing was sent with your key"
                               : "the Hub's revocation list can't be had: nothing was sent with your key");
  }
  target.hostName = Wide(address);
  if (!request.hubId.empty()) target.hubUrn = Wide(std::string(HubUrnPrefix) + request.hubId);
  HubAnswer answer =
      post ? HubRequest(address, hubPath, authorization, &target, "POST", request.body, request.commandId, {})
           : HubGet(address, hubPath, authorization, &target);
  Wipe(authorization);
  if (answer.ok) return WriteAnswer(socket, answer.status, answer.contentType, answer.body, {}, answer.etag);
  // A certificate error recorded in the target is reported as "pin", other failures as
  // "unreachable", so the panel can tell a distrusted Hub from an absent one.
  SendErrorAnswer(socket, target.certificateError.empty() ? "unreachable" : "pin", answer.error);
}

}  // namespace

// Only the schemes the panel runs under pass: no Origin (the panel's own
// requests) or a file:// origin (a panel page loaded from disk).
bool IsWebOrigin(const BridgeRequest& request) {
  if (!request.originPresent) return false;
  std::string origin = Lowercase(request.origin);
  return origin.rfind("file://", 0) != 0;
}

// Owns the socket until the closesocket at the end; the handlers must not close it. A request
// passes the checks in the order written, and the first that fails decides the answer.
void RouteRequest(SOCKET socket) {
  // Starts the request with no revocation state, so forward can't take an earlier "fresh" for its
  // own.
  CurrentCrlState.clear();
  BridgeRequest request;
  bool read = ReadRequest(socket, request);
  // Asked before anything is answered: a newer connection may have taken this
  // one's slot while it was still sending, and then nothing is routed.
  bool kept = FinishedReading();
  // The socket has already been shut down for a newer connection, so no answer is written, but the
  // clean-up below still runs.
  if (!kept) {
  } else if (!read) {
    plain(socket, 400, "request", "bad request");
  } else if (request.method != "GET" && request.method != "POST") {
    plain(socket, 405, "method", "GET or POST only");
  } else if (request.host != "127.0.0.1:" + std::to_string(BridgePort)) {
    plain(socket, 403, "host", "wrong Host");
  } else if (IsWebOrigin(request)) {
    plain(socket, 403, "origin", "web pages can't use the bridge");
  } else if (request.pin.empty()) {
    // Applies to hello and probe too, though neither handler is given the pin.
    plain(socket, 403, "no-pin", "X-Ulvo-Pin is required");
  } else if (request.authorizationPresent) {
    WriteAnswer(socket, 403, "text/plain; charset=utf-8", PlainKeyText, "plain-key", {});
  } else {
    std::string path, query;
    SplitTarget(request.target, path, query);
    // Handled before the address check because hello concerns the bridge alone and carries no Hub
    // address.
    if (path == "/v1/hello") {
      hello(socket, query);
    } else {
      std::string address = QueryParam(query, "address");
      if (!isAddress(address))
        SendErrorAnswer(socket, "address", "not a Hub address");
      else if (path == "/v1/probe")
        probe(socket, address);
      else if (path == "/v1/ask" || path == "/v1/ask/cancel")
        HandleAsk(socket, request, path, query, address);
      else if (path == "/v1/get" || path == "/v1/post")
        forward(socket, request, path, query, address);
      else
        plain(socket, 404, "route", "unknown route");
    }
  }
  Wipe(request.key);
  Wipe(request.body);
  closesocket(socket);
}

}  // namespace ulvo::bridge
