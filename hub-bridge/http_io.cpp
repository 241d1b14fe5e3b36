// Request reading and answer writing over Winsock with millisecond deadlines
// on the monotonic tick count; each receive and send carries the time left.
#include "http_io.h"

#include "encodings.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "hex.h"

namespace ulvo::bridge {

// One value per thread, so answers written at the same time don't mix. WriteAnswer sends it as a
// header with every answer of the thread until it is changed or emptied.
thread_local std::string CurrentCrlState;

namespace {

// One minute for a whole answer, head and body together.
constexpr uint64_t kAnswerMs = 60000;
// In bytes: 32 KiB for a head, 2 KiB per receive, 1 MiB for a body. The send piece also keeps the
// length within the int that send takes.
constexpr size_t kHeadCap = 0x8000, kChunk = 2048, kBodyCap = 0x100000, kSendPiece = 0x100000;

void setTimeout(SOCKET socket, int option, uint64_t deadline) {
  uint64_t now = GetTickCount64();
  // Winsock reads a timeout of 0 as "wait forever", so a deadline that has passed becomes 1 ms.
  // With a deadline of 5000 and a tick count of 4200 the call may block for 800 ms.
  DWORD left = deadline > now ? static_cast<DWORD>(deadline - now) : 1;
  setsockopt(socket, SOL_SOCKET, option, reinterpret_cast<const char*>(&left), sizeof left);
}

// A header name is a token: no white space, no control byte, not empty.
bool isHeaderName(std::string_view name) {
  // Refuses "Host :" with a space before the colon, and folded lines that begin with white space
  // and contain a colon, which other readers could take for something else.
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (c <= 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace

// Changes A to Z only, whatever the locale, and leaves UTF-8 bytes alone.
std::string Lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// False means the connection gave no usable request, and the fields may be partly filled by then;
// only after true may the request be used.
bool ReadRequest(SOCKET socket, BridgeRequest& request) {
  // One deadline for the whole request, head and body: a connection that is
  // slow to send holds one of the few request slots.
  uint64_t deadline = GetTickCount64() + RequestDeadlineMs;
  // Sized for the largest head, so no copy of a panel key is left by growth.
  std::string buffer;
  buffer.reserve(kHeadCap + 2 * kChunk);
  // Wipes the buffer on each return below. It is declared after the buffer and so is destroyed
  // first, while the string still exists.
  struct WipeOnReturn {
    std::string& text;
    ~WipeOnReturn() { Wipe(text); }
  } wipe{buffer};
  size_t headEnd;
  char chunk[kChunk];
  // Searches the whole buffer again after each receive, so an empty line split between two
  // receives is still found.
  while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (GetTickCount64() >= deadline) return false;
    setTimeout(socket, SO_RCVTIMEO, deadline);
    int n = recv(socket, chunk, static_cast<int>(kChunk), 0);
    if (n <= 0) return false;
    // Tested before appending, so the buffer holds at most 0x8000 + 2048 bytes. That is below the
    // reserved size, and the append never reallocates.
    if (buffer.size() > kHeadCap) return false;
    buffer.append(chunk, static_cast<size_t>(n));
  }
  std::string_view head(buffer.data(), headEnd);
  // A line feed without a carriage return is a line end to some readers and not to others, so the
  // head is refused.
  for (size_t i = 0; i < head.size(); ++i)
    if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r')) return false;

  size_t lineEnd = head.find("\r\n");
  std::string_view requestLine = head.substr(0, lineEnd);
  // In "GET /v1/ask HTTP/1.1" the spaces are at 3 and 11, so the target is the 7 characters from 4
  // on. If both searches find the same space, a part is missing.
  size_t first = requestLine.find(' '), last = requestLine.rfind(' ');
  if (first == std::string_view::npos || first == last) return false;
  std::string_view version = requestLine.substr(last + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return false;
  request.method = std::string(requestLine.substr(0, first));
  request.target = std::string(requestLine.substr(first + 1, last - first - 1));

  // A second Host, Origin or Authorization could say something else than the one
  // checked; such a request is refused rather than read one way or the other.
  bool sawHost = false, sawOrigin = false;

  // The head ends before its closing empty line, so the last header has no CRLF after it and runs
  // to the end. A head with only a request line skips the loop.
  for (size_t at = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2; at < head.size();) {
    size_t eol = head.find("\r\n", at);
    std::string_view line = head.substr(at, eol == std::string_view::npos ? std::string_view::npos : eol - at);
    at = eol == std::string_view::npos ? head.size() : eol + 2;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (!isHeaderName(line.substr(0, colon))) return false;
    std::string name = Lowercase(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (name == "host") {
      // Exchange returns the old flag and sets it in one step, so the first header passes and the
      // second is refused.
      if (std::exchange(sawHost, true)) return false;
      request.host = value;
    } else if (name == "x-ulvo-pin") {
      // StartAsk and HandleAsk compare the pin as plain text, so it has to be lowercase from here
      // on.
      request.pin = Lowercase(value);
    } else if (name == "x-ulvo-hub-id") {
      request.hubId = Lowercase(value);
    } else if (name == "authorization") {
      // Only the presence of the header is recorded, not its value.
      if (std::exchange(request.authorizationPresent, true)) return false;
    } else if (name == "x-ulvo-key") {
      request.key = value;
    } else if (name == "command-id") {
      request.commandId = value;
    } else if (name == "origin") {
      if (std::exchange(sawOrigin, true)) return false;
      request.origin = value, request.originPresent = true;
    } else if (name == "content-length") {
      // The value is a view without a terminating null, so strtoull needs a string of its own.
      request.contentLength = std::strtoull(std::string(value).c_str(), nullptr, 10);
    } else if (name == "transfer-encoding") {
      return false;  // bodies come with a Content-Length only
    }
  }

  if (request.contentLength == 0) return true;
  // Comes before the reserve below, so a huge announced length can't cause a huge allocation.
  if (request.contentLength > kBodyCap) return false;
  // The extra chunk leaves room for a last receive that runs past the announced length, so the
  // loop doesn't reallocate.
  request.body.reserve(request.contentLength + kChunk);
  // The start of the body may have arrived along with the head. If 4 of 10 bytes did, the loop
  // receives only the other 6.
  request.body.assign(buffer, headEnd + 4);
  while (request.body.size() < request.contentLength) {
    if (GetTickCount64() >= deadline) return false;
    setTimeout(socket, SO_RCVTIMEO, deadline);
    int n = recv(socket, chunk, static_cast<int>(kChunk), 0);
    if (n <= 0) return false;
    request.body.append(chunk, static_cast<size_t>(n));
  }
  // Cuts off bytes beyond the announced length; the connection serves one request, so they aren't
  // needed.
  request.body.resize(request.contentLength);
  return true;
}

// send may take fewer bytes than offered, so the view moves on by what was taken. The deadline
// covers all pieces together; empty input succeeds at once.
bool SendAll(SOCKET socket, uint64_t deadline, std::string_view bytes) {
  while (!bytes.empty()) {
    if (GetTickCount64() >= deadline) return false;
    setTimeout(socket, SO_SNDTIMEO, deadline);
    int n = send(socket, bytes.data(), static_cast<int>(std::min(bytes.size(), kSendPiece)), 0);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Failures to send aren't reported to the caller. Each answer announces that the connection
// closes, and any status but 200 gets the filler "X" as its reason phrase.
void WriteAnswer(SOCKET socket, unsigned status, std::string_view contentType, std::string_view body,
                 std::string_view errorWord, std::string_view entityTag) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " X") + "\r\n";
  head += "Content-Type: " + std::string(contentType.empty() ? "application/octet-stream" : contentType) + "\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  head += "Cache-Control: no-store\r\nConnection: close\r\n";
  if (!errorWord.empty()) head += "X-Ulvo-Bridge-Error: " + std::string(errorWord) + "\r\n";
  if (!entityTag.empty()) head += "ETag: " + std::string(entityTag) + "\r\n";
  if (!CurrentCrlState.empty()) head += "X-Ulvo-Crl: " + CurrentCrlState + "\r\n";
  head += "\r\n";
  // Head and body share one deadline, and the body is sent only after a complete head.
  uint64_t deadline = GetTickCount64() + kAnswerMs;
  if (SendAll(socket, deadline, head)) SendAll(socket, deadline, body);
}

// The panel gets status 502 with the short word in a header for code to act on, and the text as
// the body for people to read.
void SendErrorAnswer(SOCKET socket, std::string_view errorWord, std::string_view text) {
  WriteAnswer(socket, 502, "text/plain; charset=utf-8", text, errorWord, {});
}

// Decodes form-style query text, in which a plus stands for a space: "a+b" gives "a b". A
// malformed escape leaves the output empty rather than half decoded.
bool PercentDecode(std::string_view text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      int high = i + 2 < text.size() ? text::hexDigitValue(text[i + 1]) : -1;
      int low = high >= 0 ? text::hexDigitValue(text[i + 2]) : -1;
      if (low < 0) {
        out.clear();
        return false;
      }
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (c == '+') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return true;
}

// The first match wins, and names are compared undecoded. For "name" in "handle=ab&name=x" the
// first piece ends at 9, the search goes on at 10 and gives "x". A missing parameter, an empty one
// and one that can't be decoded all come back empty.
std::string QueryParam(std::string_view query, std::string_view name) {
  size_t at = 0;
  while (at <= query.size()) {
    size_t amp = query.find('&', at);
    std::string_view piece = query.substr(at, amp == std::string_view::npos ? std::string_view::npos : amp - at);
    size_t eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == name) {
      std::string value;
      PercentDecode(piece.substr(eq + 1), value);
      return value;
    }
    if (amp == std::string_view::npos) break;
    at = amp + 1;
  }
  return {};
}

// Splits at the first question mark; later ones stay in the query. Without one the whole target is
// the path and the query is empty.
void SplitTarget(std::string_view target, std::string& path, std::string& query) {
  size_t q = target.find('?');
  path = std::string(target.substr(0, q));
  query = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
}

}  // namespace ulvo::bridge
