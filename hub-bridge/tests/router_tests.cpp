// The router's panel checks, in their order, through real connections: every
// refusal has its status and word, and none of them lets a byte reach a Hub.
#include "bridge_fixture.h"

#include <cstdio>
#include <memory>

namespace ulvo::bridge::test {
namespace {

using Router = HubTest;

// One raw request and the refusal it must get. what only labels a failing row; word is expected in
// the X-Ulvo-Bridge-Error header.
struct Refusal {
  const char* what;
  std::string request;  // raw bytes; HOST, PIN and HUB stand for this run's values
  int status;
  const char* word;
};

// Replaces HOST and HUB wherever they stand, searching from the start after each replacement, so a
// value that held its own placeholder would never end. The search is case-sensitive: in "Host:
// HOST" only the second word changes, and X-Ulvo-Hub-Id stays whole.
std::string fill(std::string text, const std::string& host, const std::string& hub) {
  for (auto [from, to] : {std::pair<std::string, std::string>{"HOST", host}, {"HUB", hub}})
    for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
  return text;
}

// Several rows break more than one rule to show which check comes first. The row "plain key first"
// also carries a malformed X-Ulvo-Key, yet gets plain-key; an unknown route without an address
// gets address, not route.
TEST_F(Router, RefusalsComeInOrderWithTheirStatusAndWord) {
  // This pin doesn't match the Hub's, but only the last row, with nothing else wrong, gets as far
  // as that comparison. A new row that expects another word must fail an earlier check.
  const std::string pin = "X-Ulvo-Pin: ab\r\n";
  // Ends after the Host line so that rows can add headers; each row supplies the blank line that
  // ends the head.
  const std::string get = "GET /v1/get?address=HUB&path=/api/x HTTP/1.1\r\nHost: HOST\r\n";
  const Refusal refusals[] = {
      {"bare line feed", "GET /v1/hello HTTP/1.1\nHost: HOST\r\n\r\n", 400, "request"},
      {"one space", "GET /v1/hello\r\nHost: HOST\r\n\r\n", 400, "request"},
      {"body too long", "POST /v1/post HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n", 400, "request"},
      {"method", "PUT /v1/hello HTTP/1.1\r\nHost: HOST\r\n" + pin + "\r\n", 405, "method"},
      {"host without port", "GET /v1/hello HTTP/1.1\r\nHost: 127.0.0.1\r\n" + pin + "\r\n", 403, "host"},
      {"localhost",
       "GET /v1/hello HTTP/1.1\r\nHost: localhost:" + std::to_string(panel->file().port) + "\r\n" + pin + "\r\n", 403,
       "host"},
      {"https origin", get + "Origin: https://example\r\n" + pin + "\r\n", 403, "origin"},
      {"upper-case origin", get + "Origin: HTTPS://EXAMPLE\r\n" + pin + "\r\n", 403, "origin"},
      {"null origin", get + "Origin: null\r\n" + pin + "\r\n", 403, "origin"},
      {"empty origin", get + "Origin:\r\n" + pin + "\r\n", 403, "origin"},
      {"extension origin", get + "Origin: chrome-extension://abc\r\n" + pin + "\r\n", 403, "origin"},
      {"file origin passes, no pin", get + "Origin: file://\r\n\r\n", 403, "no-pin"},
      {"hello without pin", "GET /v1/hello?nonce=00112233445566778899aabbccddeeff HTTP/1.1\r\nHost: HOST\r\n\r\n", 403,
       "no-pin"},
      {"plain key first", get + pin + "X-Ulvo-Key: a.b.c\r\nAuthorization: Bearer k\r\n\r\n", 403, "plain-key"},
      {"short nonce", "GET /v1/hello?nonce=0011223344556677889900aabbccdde HTTP/1.1\r\nHost: HOST\r\n" + pin + "\r\n",
       400, "nonce"},
      {"unknown route without address", "GET /v1/none HTTP/1.1\r\nHost: HOST\r\n" + pin + "\r\n", 502, "address"},
      {"address too long",
       "GET /v1/get?address=" + std::string(254, 'a') + " HTTP/1.1\r\nHost: HOST\r\n" + pin + "\r\n", 502, "address"},
      {"address with slash", "GET /v1/get?address=a/b HTTP/1.1\r\nHost: HOST\r\n" + pin + "\r\n", 502, "address"},
      {"address with underscore", "GET /v1/get?address=a_b HTTP/1.1\r\nHost: HOST\r\n" + pin + "\r\n", 502, "address"},
      {"unknown route", "GET /v1/none?address=HUB HTTP/1.1\r\nHost: HOST\r\n" + pin + "\r\n", 404, "route"},
      {"get by post", "POST /v1/get?address=HUB&path=/a HTTP/1.1\r\nHost: HOST\r\n" + pin + "\r\n", 405, "method"},
      {"post other path",
       "POST /v1/post?address=HUB&path=/api/x HTTP/1.1\r\nHost: HOST\r\nCommand-Id: c\r\n" + pin +
           "Content-Length: 2\r\n\r\n{}",
       502, "post"},
      {"post without command id",
       "POST /v1/post?address=HUB&path=/api/v1/hub/usage HTTP/1.1\r\nHost: HOST\r\n" + pin +
           "Content-Length: 2\r\n\r\n{}",
       502, "post"},
      {"post with 65-character command id",
       "POST /v1/post?address=HUB&path=/api/v1/hub/usage HTTP/1.1\r\nHost: HOST\r\n"
       "Command-Id: " +
           std::string(65, 'c') + "\r\n" + pin + "Content-Length: 2\r\n\r\n{}",
       502, "post"},
      {"post without body",
       "POST /v1/post?address=HUB&path=/api/v1/hub/usage HTTP/1.1\r\nHost: HOST\r\nCommand-Id: c\r\n" + pin + "\r\n",
       502, "post"},
      {"dot dot in query", "GET /v1/get?address=HUB&path=/api/x%3Fa=.. HTTP/1.1\r\nHost: HOST\r\n" + pin + "\r\n", 502,
       "path"},
      {"relative path", "GET /v1/get?address=HUB&path=api HTTP/1.1\r\nHost: HOST\r\n" + pin + "\r\n", 502, "path"},
      {"path with line feed", "GET /v1/get?address=HUB&path=/a%0d%0aX:1 HTTP/1.1\r\nHost: HOST\r\n" + pin + "\r\n", 502,
       "path"},
      {"path with control", "GET /v1/get?address=HUB&path=/a%01 HTTP/1.1\r\nHost: HOST\r\n" + pin + "\r\n", 502,
       "path"},
      {"path with space", "GET /v1/get?address=HUB&path=/a+b HTTP/1.1\r\nHost: HOST\r\n" + pin + "\r\n", 502, "path"},
      {"key that doesn't open",
       get + pin + "X-Ulvo-Key: 00112233445566778899aabbccddeeff.aa." + std::string(64, '0') + "\r\n\r\n", 403, "key"},
      {"bad hub id", get + pin + "X-Ulvo-Hub-Id: ab_c\r\n\r\n", 502, "hub-id"},
      // A second Host, Origin or Authorization, a loose header name, another
      // protocol or a transfer coding: the request is not read at all.
      {"second host",
       "GET /v1/hello?nonce=00112233445566778899aabbccddeeff HTTP/1.1\r\nHost: evil\r\nHost: HOST\r\n" + pin + "\r\n",
       400, "request"},
      {"web origin, then a file origin", get + "Origin: https://example\r\nOrigin: file://\r\n" + pin + "\r\n", 400,
       "request"},
      {"second authorization", get + pin + "Authorization: a\r\nAuthorization: b\r\n\r\n", 400, "request"},
      {"space before the colon", get + pin + "Authorization : Bearer k\r\n\r\n", 400, "request"},
      {"control byte in a name", get + pin + "X-\x01Key: a\r\n\r\n", 400, "request"},
      {"other protocol", "GET /v1/hello?nonce=00112233445566778899aabbccddeeff FOO/7\r\nHost: HOST\r\n" + pin + "\r\n",
       400, "request"},
      {"transfer coding",
       "POST /v1/post?address=HUB&path=/api/v1/hub/usage HTTP/1.1\r\nHost: HOST\r\nCommand-Id: c\r\n" + pin +
           "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
       400, "request"},
      {"double-encoded dot dot", "GET /v1/get?address=HUB&path=/%252e%252e/x HTTP/1.1\r\nHost: HOST\r\n" + pin + "\r\n",
       502, "path"},
      {"escape with a sign", "GET /v1/get?address=HUB&path=/a%-1 HTTP/1.1\r\nHost: HOST\r\n" + pin + "\r\n", 502,
       "path"},
      {"nonce with a loose escape",
       "GET /v1/hello?nonce=%+f112233445566778899aabbccddeeff HTTP/1.1\r\nHost: HOST\r\n" + pin + "\r\n", 400, "nonce"},
      {"pin mismatch", get + pin + "\r\n", 502, "pin"},
  };
  for (const Refusal& r : refusals) {
    HttpResult answer = SendRaw(panel->file().port, fill(r.request, panel->host(), hub.address()));
    EXPECT_EQ(answer.status, r.status) << r.what << "\n" << answer.raw;
    EXPECT_EQ(answer.header("x-ulvo-bridge-error"), r.word) << r.what;
    EXPECT_EQ(answer.header("cache-control"), "no-store") << r.what;
    // SendRaw reads until the connection closes, so it relies on the bridge keeping to this
    // header.
    EXPECT_EQ(answer.header("connection"), "close") << r.what;
    EXPECT_EQ(answer.statusLine, "HTTP/1.1 " + std::to_string(r.status) + " X") << r.what;
  }
  // Only the pin mismatch reached the Hub, and then only for its CA.
  EXPECT_EQ(hub.count("GET", "/api/v1/ca/certificate"), 1u);
  // This total takes in requests of every kind, so one means that not even the CRL was asked for
  // once the CA didn't match.
  EXPECT_EQ(hub.requests().size(), 1u);
  EXPECT_TRUE(panel->helloVerified("00112233445566778899aabbccddeeff")) << "the bridge serves on after all that";
}

TEST_F(Router, TheTextsOfThePanelFacingRefusals) {
  // A key in a plain Authorization header is refused with a text for the user of an older panel,
  // compared by its beginning only. That text is declared as UTF-8, while the one for an unknown
  // route is bare text/plain.
  HttpResult plainKey = panel->request("GET", at("/v1/get", "&path=/a"), "ab", "Authorization: Bearer x\r\n");
  EXPECT_EQ(plainKey.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(plainKey.body.rfind("This Ulvo Graphics panel is older than your Ulvo Hub Bridge. Nothing was sent", 0),
            0u);
  // The same request without Authorization gets as far as the Hub's CA, whose fingerprint isn't
  // ab.
  HttpResult pin = panel->request("GET", at("/v1/get", "&path=/a"), "ab");
  EXPECT_EQ(pin.body, "the Hub's CA no longer matches the fingerprint you trusted: reconnect and compare again");
  // The address has to be there, since its check comes before the route's and would answer first.
  HttpResult route = panel->request("GET", at("/v1/other"), "ab");
  EXPECT_EQ(route.body, "unknown route");
  EXPECT_EQ(route.header("content-type"), "text/plain");
}

TEST_F(Router, HelloProvesTheSecretOverTheLowerCaseNonce) {
  // The nonce goes out in capitals while helloVerified computes the proof over the lowercase form,
  // so this passes only if the bridge lowers it as well.
  EXPECT_TRUE(panel->helloVerified("00112233445566778899AABBCCDDEEFF"));
  // A nonce of 128 characters is still accepted, and 129 get a 400. The pin p is no fingerprint:
  // hello only asks that the header is there.
  HttpResult hello = panel->request("GET", "/v1/hello?nonce=" + std::string(128, 'a'), "p");
  EXPECT_EQ(hello.status, 200);
  EXPECT_FALSE(hello.has("x-ulvo-crl"));
  EXPECT_EQ(panel->request("GET", "/v1/hello?nonce=" + std::string(129, 'a'), "p").status, 400);
}

TEST_F(Router, CurlIsARealClient) {
  if (std::system("command -v curl >/dev/null 2>&1") != 0) GTEST_SKIP() << "curl is not installed";
  // The arguments reach the shell as written, so the caller quotes what the shell would split or
  // act on. The -i option puts the status line and headers into the output, which ParseAnswer
  // needs.
  auto curl = [&](const std::string& args) {
    std::string command = "curl -s -i " + args + " 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, pipe.get())) > 0;) out.append(buf, n);
    return ParseAnswer(out);
  };
  std::string base = "http://127.0.0.1:" + std::to_string(panel->file().port);
  HttpResult noPin = curl(base + "/v1/hello?nonce=00112233445566778899aabbccddeeff");
  EXPECT_EQ(noPin.status, 403);
  EXPECT_EQ(noPin.header("x-ulvo-bridge-error"), "no-pin");
  HttpResult hello = curl("-H 'X-Ulvo-Pin: ab' " + base + "/v1/hello?nonce=00112233445566778899aabbccddeeff");
  EXPECT_EQ(hello.status, 200);
  // The label is spelled out here, whereas helloVerified takes HelloLabel from labels.h, so a
  // change to the label's text on the bridge's side shows up in this check even if the constant
  // changes with it.
  EXPECT_EQ(JsonField(hello.body, "proof"),
            HmacHex(panel->file().secret, "ulvo-bridge-hello 00112233445566778899aabbccddeeff"));
  // The nonce 00 is too short as well, but the origin is checked first.
  HttpResult web = curl("-H 'X-Ulvo-Pin: ab' -H 'Origin: https://evil.example' " + base + "/v1/hello?nonce=00");
  EXPECT_EQ(web.header("x-ulvo-bridge-error"), "origin");
  // The probe answers although ab isn't the Hub's pin, because this is the call that tells the
  // panel the fingerprint.
  HttpResult probe = curl("-H 'X-Ulvo-Pin: ab' '" + base + "/v1/probe?address=" + hub.address() + "'");
  EXPECT_EQ(probe.status, 200);
  EXPECT_EQ(JsonField(probe.body, "fingerprint"), hub.pin());
}

}  // namespace
}  // namespace ulvo::bridge::test
