// Request threads never use a table entry in place: they copy it under the
// lock, work on the copy and wipe the copy's seal key on every path.
#include "app_key_asks.h"

#include "encodings.h"
#include "hub_interface.h"
#include "hub_trust.h"
#include "sealed_key.h"

#include <winbase.h>

#include <cctype>
#include <chrono>
#include <map>
#include <mutex>

namespace ulvo::bridge {
namespace {

// Guards asks and is held for each access to it. It isn't recursive, so StorePendingAsk and
// RemovePendingAsk, which lock it themselves, can't be called by code that already holds it.
std::mutex askLock;
std::map<std::string, PendingAsk> asks;

// 40 minutes on the tick count. StorePendingAsk applies it: each new ask sweeps out the entries
// older than this.
constexpr uint64_t kAskLifetimeMs = 2400000;

// Clears the two secrets of an ask. The other fields stay readable afterwards, so code may still
// use the address or request id of a wiped ask.
void wipeAsk(PendingAsk& ask) {
  WipeKey(ask.sealPrivateKey);
  Wipe(ask.token);
}

// The target must be the one the failed request used: its certificateError decides whether the
// panel sees "pin" or "unreachable".
void hubFailure(SOCKET socket, const HubTarget& target, const HubAnswer& answer) {
  SendErrorAnswer(socket, target.certificateError.empty() ? "unreachable" : "pin", answer.error);
}

// Hands the Hub's own status and body to the panel unchanged, so its refusals arrive in its own
// words.
void passOn(SOCKET socket, const HubAnswer& answer) {
  WriteAnswer(socket, answer.status, answer.contentType, answer.body, {}, {});
}

std::string originOf(std::string_view page, std::string_view address) {
  size_t scheme = page.find("://");
  size_t slash = page.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
  std::string origin(page.substr(0, slash));
  // The origin goes into a header: a Hub's page with other bytes is not used.
  if (origin.empty() || !IsVisibleAscii(origin))
    origin = "https://" + std::string(address) + ":" + std::to_string(HubPort);
  return origin;
}

// The request id goes into a request path: one visible path segment.
bool IsRequestId(std::string_view id) {
  // A slash, question mark, hash, backslash or percent sign could make the id mean another path or
  // a query, and "." or ".." would be resolved away as a path step.
  return !id.empty() && IsVisibleAscii(id) && id.find_first_of("/?#\\%") == std::string_view::npos && id != "." &&
         id != "..";
}

// 429 and 5xx are the Hub's way of saying "not now"; they don't end an ask.
bool IsTransient(uint32_t status) { return status == 429 || (status >= 500 && status <= 599); }

// Files a new ask in a fixed order: check the Hub's identity and role, make the seal key and ids,
// send the request, compare pairing codes, store the ask, answer the panel. Until the POST nothing
// exists at the Hub, so earlier failures need only local wiping.
void StartAsk(SOCKET socket, const BridgeRequest& request, std::string_view query, std::string_view address) {
  HubTarget healthTarget;
  if (std::string e = PrepareHubTarget(address, request.pin, request.hubId, healthTarget); !e.empty())
    return SendErrorAnswer(socket, "pin", e);
  HubAnswer health = HubGet(address, HubHealthPath, {}, &healthTarget);
  if (!health.ok) return hubFailure(socket, healthTarget, health);
  // Both sides of the comparison are lowercase hex without a prefix: "SHA256:AB12" becomes "ab12",
  // and ReadRequest has already lowercased the pin.
  std::string fingerprint = Lowercase(JsonStringField(health.body, "caFingerprint"));
  if (fingerprint.rfind("sha256:", 0) == 0) fingerprint.erase(0, 7);
  if (fingerprint != request.pin)
    return SendErrorAnswer(socket, "pin", "the Hub names another CA than the one you trusted: nothing was asked");
  std::string role = JsonStringField(health.body, "role");
  // A Hub that names no role is accepted; only a role other than "main" stops the ask.
  if (!role.empty() && role != "main")
    return SendErrorAnswer(socket, "backup", "this is a backup Hub PC: ask the main Hub");
  std::string origin = originOf(JsonStringField(health.body, "page"), address);

  PendingAsk ask;
  if (!X25519KeyPair(ask.sealPrivateKey, ask.sealPublicKey))
    return SendErrorAnswer(socket, "random", "no random numbers for a key");
  std::string spki = X25519Spki(ask.sealPublicKey);
  // Computed here from the public key that is about to be sent, so that it can be held against the
  // code the Hub derives from the key it received.
  std::string code = PairingCode(spki);
  std::string name = AppName(QueryParam(query, "name"));
  std::string body = "{\"product\":\"" + std::string(HubProduct) + "\",\"name\":\"" + JsonEscape(name) +
                     "\",\"sealKey\":\"" + Base64Encode(spki) + "\"}";
  // Both ids are made before the POST, so a lack of random numbers can't leave a request at the
  // Hub that no handle here refers to.
  std::string commandId = NewCommandId(), handle = NewAskHandle();
  if (commandId.empty() || handle.empty()) {
    wipeAsk(ask);
    return SendErrorAnswer(socket, "random", "no random numbers for the request");
  }
  HubTarget askTarget;
  if (std::string e = PrepareHubTarget(address, request.pin, request.hubId, askTarget); !e.empty()) {
    wipeAsk(ask);
    return SendErrorAnswer(socket, "pin", e);
  }
  HubAnswer answer = HubRequest(address, HubAskPath, {}, &askTarget, "POST", body, commandId, AskHeaders(origin));
  if (!answer.ok) {
    wipeAsk(ask);
    return hubFailure(socket, askTarget, answer);
  }
  // Only 202 means the request was filed. With any other status there is nothing to poll, so the
  // seal key goes and the panel gets the Hub's answer.
  if (answer.status != 202) {
    wipeAsk(ask);
    return passOn(socket, answer);
  }
  ask.address = std::string(address);
  ask.pin = request.pin;
  ask.hubId = request.hubId;
  ask.origin = origin;
  ask.requestId = JsonStringField(answer.body, "requestId");
  ask.token = JsonStringField(answer.body, "token");
  ask.code = code;
  // Same clock as the sweep in StorePendingAsk, which subtracts this value from the current tick
  // count.
  ask.createdAt = GetTickCount64();
  // A request id or token that can't travel safely in a path or header counts as missing.
  bool idUsable = IsRequestId(ask.requestId), tokenUsable = !ask.token.empty() && IsVisibleAscii(ask.token);
  // The comparison is exact, spaces and capitals included. A different code means the Hub shows a
  // code for some other key, so the person approving couldn't tell this request by it.
  if (!idUsable || !tokenUsable || JsonStringField(answer.body, "code") != code) {
    // Withdraws the request just filed, as far as possible: the result is ignored, because the
    // panel is told of the mismatch either way. Without a usable id and token the DELETE couldn't
    // be addressed or authorized.
    if (idUsable && tokenUsable) {
      HubTarget cancelTarget;
      if (PrepareHubTarget(address, request.pin, request.hubId, cancelTarget).empty()) {
        std::wstring headers = AskHeaders(origin) + L"X-Ulvo-Request-Token: " + Wide(ask.token) + L"\r\n";
        HubRequest(address, std::string(HubAskPath) + "/" + ask.requestId, {}, &cancelTarget, "DELETE", {},
                   NewCommandId(), headers);
        Wipe(headers);
      }
    }
    wipeAsk(ask);
    Wipe(answer.body);
    return SendErrorAnswer(socket, "code", "the Hub's code for this request isn't this PC key's: stopped");
  }
  // The handle is hex and the code is hex and spaces, so neither needs escaping; the expiry comes
  // from the Hub and is escaped.
  std::string asked = "{\"handle\":\"" + handle + "\",\"code\":\"" + code + "\",\"expiresAt\":\"" +
                      JsonEscape(JsonStringField(answer.body, "expiresAt")) + "\",\"name\":\"" + JsonEscape(name) +
                      "\"}";
  // Stored before the answer goes out, so the panel's first poll finds the handle.
  StorePendingAsk(handle, ask);
  Wipe(answer.body);  // the Hub's 202 body carries the request token
  WriteAnswer(socket, 200, "application/json", asked, {}, {});
}

}  // namespace

// The range leaves out space, CR and LF, which could split a header or request line. Empty text
// passes, so callers that need a value test for that separately.
bool IsVisibleAscii(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x21 || c > 0x7E) return false;
  return true;
}

// Serves starting, polling and cancelling. Polling and cancelling look the handle up first, so an
// unknown handle gets 404 whatever the method.
void HandleAsk(SOCKET socket, const BridgeRequest& request, std::string_view path, std::string_view query,
               std::string_view address) {
  std::string handle = QueryParam(query, "handle");
  if (request.method == "POST" && path == "/v1/ask") return StartAsk(socket, request, query, address);

  PendingAsk copy;
  {
    // The block releases the lock before any request goes to the Hub, so a slow Hub doesn't hold
    // up other asks.
    std::lock_guard lock(askLock);
    auto it = handle.empty() ? asks.end() : asks.find(handle);
    if (it == asks.end())
      return WriteAnswer(socket, 404, "application/json", "{\"state\":\"unknown\"}", "ask-unknown", {});
    // A handle works only together with the pin and address it was made for. Host names ignore
    // case, so the address is compared in lowercase.
    if (it->second.pin != request.pin || Lowercase(it->second.address) != Lowercase(address))
      return SendErrorAnswer(socket, "ask", "not this Hub's request");
    copy = it->second;
  }
  HubTarget target;
  if (std::string e = PrepareHubTarget(copy.address, copy.pin, copy.hubId, target); !e.empty()) {
    wipeAsk(copy);
    return SendErrorAnswer(socket, "pin", e);
  }
  std::string requestPath = std::string(HubAskPath) + "/" + copy.requestId;
  std::wstring tokenHeader = L"X-Ulvo-Request-Token: " + Wide(copy.token) + L"\r\n";

  if (request.method == "POST" && path == "/v1/ask/cancel") {
    std::string commandId = NewCommandId();
    if (commandId.empty()) {
      wipeAsk(copy);
      Wipe(tokenHeader);
      return SendErrorAnswer(socket, "random", "no random numbers for the request");
    }
    // This joined string is a further copy of the token, so it is wiped as well as tokenHeader.
    std::wstring headers = AskHeaders(copy.origin) + tokenHeader;
    HubAnswer answer = HubRequest(copy.address, requestPath, {}, &target, "DELETE", {}, commandId, headers);
    Wipe(headers);
    Wipe(tokenHeader);
    wipeAsk(copy);
    // The local entry goes whatever the Hub answered; a later poll with this handle gets
    // "unknown".
    RemovePendingAsk(handle);
    if (!answer.ok) return hubFailure(socket, target, answer);
    if (answer.status == 200 || answer.status == 204)
      return WriteAnswer(socket, 200, "application/json", "{\"state\":\"cancelled\"}", {}, {});
    return passOn(socket, answer);
  }
  if (request.method != "GET" || path != "/v1/ask") {
    wipeAsk(copy);
    Wipe(tokenHeader);
    return WriteAnswer(socket, 405, "text/plain", "GET polls, POST asks", "method", {});
  }

  HubAnswer answer = HubRequest(copy.address, requestPath, {}, &target, "GET", {}, {}, tokenHeader);
  Wipe(tokenHeader);
  if (!answer.ok) {
    wipeAsk(copy);
    return hubFailure(socket, target, answer);
  }
  if (answer.status != 200) {
    // A 503 keeps the entry, so the next poll can try again; a 404 drops it. The panel sees the
    // Hub's answer in both cases.
    if (!IsTransient(answer.status)) RemovePendingAsk(handle);
    wipeAsk(copy);
    return passOn(socket, answer);
  }
  std::string state = JsonStringField(answer.body, "state");
  if (state == "waiting") {
    wipeAsk(copy);
    return WriteAnswer(socket, 200, "application/json", "{\"state\":\"waiting\"}", {}, {});
  }
  // Any state but "waiting" is final, a missing one included. The table's seal key is wiped here,
  // and only the local copy is left for opening the answer, so a failed opening needs a new ask.
  RemovePendingAsk(handle);
  if (state != "approved") {
    wipeAsk(copy);
    std::string text = "{\"state\":\"" + (state.empty() ? std::string("unknown") : JsonEscape(state)) + "\"}";
    return WriteAnswer(socket, 200, "application/json", text, {}, {});
  }
  std::string sealed = JsonStringField(answer.body, "sealed");
  std::string plaintext, error;
  std::string upperPin = copy.pin;
  for (char& c : upperPin) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The request id, pin and pairing code go in with the seal key. The pin is passed in capitals,
  // unlike the lowercase form used elsewhere here.
  bool opened = OpenSealedKey(sealed, copy.sealPrivateKey, copy.requestId, upperPin, copy.code, plaintext, error);
  wipeAsk(copy);
  Wipe(answer.body);
  Wipe(sealed);
  if (!opened) return SendErrorAnswer(socket, "seal", error);
  std::string key = JsonStringField(plaintext, "key"), product = JsonStringField(plaintext, "product"),
              name = JsonStringField(plaintext, "name");
  Wipe(plaintext);
  // The opened text must name this product as well as carry a key; otherwise the key is wiped and
  // not passed on.
  if (key.empty() || product != HubProduct) {
    Wipe(key);
    return SendErrorAnswer(socket, "seal", "the Hub's answer isn't a video-editor key");
  }
  std::string escapedKey = JsonEscape(key);
  Wipe(key);
  std::string approved;
  // Reserved for the worst case so that appending never reallocates and leaves the key in freed
  // memory: escaping turns one byte into at most 6, and the fixed JSON text takes 52 of the 64
  // spare bytes.
  approved.reserve(escapedKey.size() + name.size() * 6 + product.size() * 6 + 64);
  approved += "{\"state\":\"approved\",\"key\":\"";
  approved += escapedKey;
  approved += "\",\"name\":\"";
  approved += JsonEscape(name);
  approved += "\",\"product\":\"";
  approved += JsonEscape(product);
  approved += "\"}";
  Wipe(escapedKey);
  WriteAnswer(socket, 200, "application/json", approved, {}, {});
  Wipe(approved);
}

void StorePendingAsk(const std::string& handle, PendingAsk& ask) {
  {
    std::lock_guard lock(askLock);
    // Read under the lock, so no stored createdAt is later than it and the unsigned subtraction
    // can't wrap.
    uint64_t now = GetTickCount64();
    for (auto it = asks.begin(); it != asks.end();) {
      if (now - it->second.createdAt > kAskLifetimeMs) {
        wipeAsk(it->second);
        it = asks.erase(it);
      } else {
        ++it;
      }
    }
    // The entry is created empty and filled in place, so no temporary with the seal key is left
    // behind. If the handle was already there, its old secrets are wiped before being overwritten.
    auto [it, inserted] = asks.try_emplace(handle);
    if (!inserted) wipeAsk(it->second);
    it->second = ask;
  }
  wipeAsk(ask);  // the table holds the only copy of the seal key and the request token now
}

// A missing handle is no error: two polls can both see a final state and both call this. The
// secrets are wiped before erase gives the memory back.
void RemovePendingAsk(const std::string& handle) {
  std::lock_guard lock(askLock);
  auto it = asks.find(handle);
  if (it == asks.end()) return;
  wipeAsk(it->second);
  asks.erase(it);
}

// The first 16 hex digits of the hash, in capitals and groups of four: a hash starting
// 0123456789abcdef gives "0123 4567 89AB CDEF".
std::string PairingCode(std::string_view spki) {
  std::string hex = Sha256Hex(spki);
  if (hex.size() != 64) return {};
  std::string code;
  for (int i = 0; i < 16; ++i) {
    if (i && i % 4 == 0) code += ' ';
    code += static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i])));
  }
  return code;
}

std::string AppName(std::string_view name, std::string_view computerName) {
  std::string text = name.empty() ? std::string(computerName) + " (Premiere)" : std::string(name);
  for (char& c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    // Works byte by byte, so a two-byte UTF-8 letter becomes two hyphens: "Müller" turns into
    // "M--ller". The test against 0x80 keeps a locale from letting high bytes through.
    if (!(std::isalnum(u) && u < 0x80) && c != ' ' && c != '(' && c != ')' && c != '-' && c != '.' && c != '_') c = '-';
  }
  // Only ASCII is left by now, so the cut can't split a character. Trailing spaces go after it,
  // since the cut may expose one.
  if (text.size() > 64) text.resize(64);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text.empty() ? "Premiere" : text;
}

// Asks the system for the computer name only when the panel gave no name.
std::string AppName(std::string_view name) {
  if (!name.empty()) return AppName(name, {});
  wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(computer, &size)) computer[0] = L'\0';
  return AppName(name, Narrow(computer));
}

// Builds a version 7 UUID, so ids from later milliseconds sort later as long as the clock isn't
// set back. Empty means no random numbers.
std::string NewCommandId() {
  uint8_t b[16];
  if (!RandomBytes(b, sizeof b)) return {};
  uint64_t ms = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  // The low 48 bits of the time replace the first six random bytes, highest byte first; this order
  // makes the text sort by time.
  for (int i = 0; i < 6; ++i) b[i] = static_cast<uint8_t>(ms >> (8 * (5 - i)));
  // Sets the version and variant bits and keeps the random rest: 0xAB becomes 0x7B here, and 0xC5
  // becomes 0x85 in byte 8.
  b[6] = 0x70 | (b[6] & 0x0F);
  b[8] = 0x80 | (b[8] & 0x3F);
  std::string hex = HexLower(std::string_view(reinterpret_cast<char*>(b), 16));
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

// All 128 bits are random, with no time in them as in NewCommandId, so a handle can't be worked
// out from when it was made.
std::string NewAskHandle() {
  uint8_t b[16];
  if (!RandomBytes(b, sizeof b)) return {};
  return HexLower(std::string_view(reinterpret_cast<char*>(b), 16));
}

// Each line ends in CRLF so that callers can append the token header directly. The origin must
// already be free of line breaks, which originOf sees to.
std::wstring AskHeaders(std::string_view origin) { return L"X-Ulvo-Client: 1\r\nOrigin: " + Wide(origin) + L"\r\n"; }

}  // namespace ulvo::bridge
