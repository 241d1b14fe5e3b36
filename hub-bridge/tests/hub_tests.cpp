// Probe, forwarding and Hub trust through the running bridge and a test Hub.
#include "bridge_fixture.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace ulvo::bridge::test {
namespace {

using HubTrust = HubTest;

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST_F(HubTrust, ProbeShowsTheFingerprintAndReserialisesHealth) {
  // The page value holds an escaped quote, a closing brace and a fake evil member, and a real evil
  // member follows it. A bridge that cut the health text at the first brace, or copied it unread,
  // would fail the comparison below.
  hub.configure([](HubKnobs& k) {
    k.healthBody = R"({"caFingerprint":"x","role":"main","page":"https://hub\"},\"evil\":{","evil":true})";
  });
  // A probe comes before there is a pin to compare, so the word any is enough for a 200, and the
  // Hub's real pin comes back as the fingerprint.
  HttpResult probe = panel->request("GET", at("/v1/probe"), "any");
  ASSERT_EQ(probe.status, 200) << probe.body;
  EXPECT_EQ(JsonField(probe.body, "fingerprint"), hub.pin());
  EXPECT_NE(probe.body.find("\"pem\":\"-----BEGIN CERTIFICATE-----\\n"), std::string::npos);
  EXPECT_FALSE(probe.has("x-ulvo-crl"));
  // The 9 is the length of "health": with its quotes and colon. The rest runs to the end of the
  // body, so the last brace expected below closes the probe's own object, not the health one.
  std::string health = probe.body.substr(probe.body.find("\"health\":") + 9);
  EXPECT_EQ(health, R"({"caFingerprint":"x","role":"main","page":"https://hub\"},\"evil\":{"}})");
  hub.configure([](HubKnobs& k) { k.healthBody = "not json"; });
  EXPECT_NE(panel->request("GET", at("/v1/probe"), "any").body.find("\"health\":{}}"), std::string::npos);
  EXPECT_EQ(hub.count("GET", "/api/v1/ca/crl"), 0u) << "a probe pins nothing";

  struct Case {
    int caStatus;
    std::string caBody;
    const char* word;
    std::string text;
  } cases[] = {{404, "", "no-ca", "the Hub has no CA (HTTP 404)"},
               {200, "garbage", "bad-ca", "the Hub's CA couldn't be read"}};
  for (const Case& c : cases) {
    hub.configure([&](HubKnobs& k) { k.caStatus = c.caStatus, k.caBody = c.caBody; });
    HttpResult r = panel->request("GET", at("/v1/probe"), "any");
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(r.header("x-ulvo-bridge-error"), c.word);
    EXPECT_EQ(r.body, c.text);
  }
}

TEST_F(HubTrust, AnAbsentHubIsUnreachable) {
  HttpResult r = panel->request("GET", "/v1/probe?address=127.0.0.1", "any");  // nothing listens on 127.0.0.1:3470 here
  if (r.status == 200) GTEST_SKIP() << "something serves 127.0.0.1:3470";
  EXPECT_EQ(r.header("x-ulvo-bridge-error"), "unreachable");
  EXPECT_EQ(r.body.rfind("the Hub can't be reached (WinHTTP ", 0), 0u) << r.body;
}

TEST_F(HubTrust, ForwardedAnswersKeepTheHubsStatusTypeAndEtag) {
  // The path is percent-encoded inside the query: %3F decodes to a question mark, so the Hub gets
  // /api/v1/things?a=1.
  HttpResult ok = panel->request("GET", at("/v1/get", "&path=/api/v1/things%3Fa=1"), hub.pin());
  EXPECT_EQ(ok.statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(ok.header("etag"), "\"e1\"");
  EXPECT_EQ(ok.header("x-ulvo-crl"), "fresh");
  EXPECT_EQ(JsonField(ok.body, "path"), "/api/v1/things?a=1");
  EXPECT_EQ(JsonField(ok.body, "authorization"), "") << "no key, no Authorization";

  hub.configure([](HubKnobs& k) { k.echoStatus = 404, k.echoContentType = "text/caf\xc3\xa9"; });
  HttpResult missing = panel->request("GET", at("/v1/get", "&path=/api/v1/none"), hub.pin());
  EXPECT_EQ(missing.statusLine, "HTTP/1.1 404 X");
  EXPECT_EQ(missing.header("content-type"), "text/caf??");
  EXPECT_EQ(JsonField(missing.body, "path"), "/api/v1/none");

  hub.configure([](HubKnobs& k) { k.echoStatus = 302, k.echoLocation = "/api/v1/elsewhere"; });
  HttpResult moved = panel->request("GET", at("/v1/get", "&path=/api/v1/moved"), hub.pin());
  EXPECT_EQ(moved.status, 302);
  EXPECT_EQ(hub.count("GET", "/api/v1/elsewhere"), 0u) << "redirects are not followed";
  EXPECT_EQ(hub.count("GET", "/api/v1/ca/certificate"), 1u) << "the CA is fetched once while the pin holds";
  EXPECT_EQ(hub.count("GET", "/api/v1/ca/crl"), 1u);
}

TEST_F(HubTrust, RefusedServerCertificatesGetNoRequestBytes) {
  struct Case {
    Leaf leaf;
    bool withHubId;
    std::string message;
  } cases[] = {
      {Leaf::OtherCa, false, "pin: the server's certificate isn't from the pinned Hub CA"},
      {Leaf::WrongHost, false, "pin: the Hub's certificate isn't for this address"},
      {Leaf::NoUrn, true, "pin: the certificate isn't this Hub's (it doesn't name its Hub id)"},
      {Leaf::Expired, false, "pin: certificate refused (0x800b0101)"},
      {Leaf::Revoked, false, "pin: the Hub has revoked this certificate (a replaced or removed PC)"},
  };
  // Set before the first request because the bridge keeps the CRL it fetches then; an entry added
  // only for the last case might not be seen.
  hub.configure([](HubKnobs& k) { k.revoked = {666}; });
  for (const Case& c : cases) {
    hub.configure([&](HubKnobs& k) { k.leaf = c.leaf; });
    uint64_t before = hub.bytesReceived();
    int emptyBefore = hub.emptyConnections();
    size_t echoesBefore = hub.count("GET", "/api/v1/echo");
    // Only the NoUrn case sends a Hub id. Without that header the missing name is no ground for
    // refusal, as the request after the loop shows.
    HttpResult r = panel->request("GET", at("/v1/get", "&path=/api/v1/echo"), hub.pin(),
                                  c.withHubId ? "X-Ulvo-Hub-Id: " + hub.hubId() + "\r\n" : "");
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(r.header("x-ulvo-bridge-error"), "pin");
    EXPECT_EQ(r.body, c.message);
    // Whatever else the Hub got (its CA and CRL once), the refused request sent nothing.
    EXPECT_EQ(hub.count("GET", "/api/v1/echo"), echoesBefore);
    // The Hub may notice the closed connection after the panel already has its answer, so this
    // waits up to 200 times 5 ms, one second. Exactly one more empty connection means that the
    // bridge connected and left without sending a request.
    for (int i = 0; i < 200 && hub.emptyConnections() == emptyBefore; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(hub.emptyConnections(), emptyBefore + 1);
    uint64_t caAndCrl = hub.bytesReceived() - before;
    EXPECT_LT(caAndCrl, 400u) << "only CA and CRL downloads, if any";
  }
  // The good certificate without a Hub id needs no URN; with it, it names the id.
  hub.configure([](HubKnobs& k) { k.leaf = Leaf::NoUrn; });
  EXPECT_EQ(panel->request("GET", at("/v1/get", "&path=/api/v1/echo"), hub.pin()).status, 200);
  // The id is sent in capitals on purpose: the comparison with the name in the certificate ignores
  // case.
  hub.configure([](HubKnobs& k) { k.leaf = Leaf::Good; });
  EXPECT_EQ(panel
                ->request("GET", at("/v1/get", "&path=/api/v1/echo"), hub.pin(),
                          "X-Ulvo-Hub-Id: " + upper(hub.hubId()) + "\r\n")
                .status,
            200);
}

TEST_F(HubTrust, StaleRevocationStillRevokesAndHoldsBackKeys) {
  // A negative crlNextUpdate puts the list's next update in the past. An outdated list still
  // counts against a certificate it names, so the answer is a revocation, not a complaint about
  // the list's age.
  hub.configure([](HubKnobs& k) { k.crlNextUpdate = -60, k.revoked = {666}, k.leaf = Leaf::Revoked; });
  HttpResult revoked = panel->request("GET", at("/v1/get", "&path=/api/v1/echo"), hub.pin());
  EXPECT_EQ(revoked.header("x-ulvo-crl"), "stale");
  EXPECT_EQ(revoked.body, "pin: the Hub has revoked this certificate (a replaced or removed PC)");

  hub.configure([](HubKnobs& k) { k.leaf = Leaf::Good; });
  HttpResult plain = panel->request("GET", at("/v1/get", "&path=/api/v1/echo"), hub.pin());
  EXPECT_EQ(plain.status, 200) << "requests without a key go on";
  EXPECT_EQ(plain.header("x-ulvo-crl"), "stale");
  std::string key = panel->panelKey("app-key-1", "GET", hub.address(), "/api/v1/echo", "", "");
  HttpResult withKey =
      panel->request("GET", at("/v1/get", "&path=/api/v1/echo"), hub.pin(), "X-Ulvo-Key: " + key + "\r\n");
  EXPECT_EQ(withKey.status, 502);
  EXPECT_EQ(withKey.header("x-ulvo-bridge-error"), "pin");
  EXPECT_EQ(withKey.body, "the Hub's revocation list is out of date: nothing was sent with your key");
  EXPECT_EQ(hub.count("GET", "/api/v1/echo"), 1u);
}

TEST_F(HubTrust, WithoutACrlKeysAreHeldBack) {
  hub.configure([](HubKnobs& k) { k.serveCrl = false; });
  HttpResult plain = panel->request("GET", at("/v1/get", "&path=/api/v1/echo"), hub.pin());
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.header("x-ulvo-crl"), "unavailable");
  std::string key = panel->panelKey("app-key-1", "GET", hub.address(), "/api/v1/echo", "", "");
  HttpResult withKey =
      panel->request("GET", at("/v1/get", "&path=/api/v1/echo"), hub.pin(), "X-Ulvo-Key: " + key + "\r\n");
  EXPECT_EQ(withKey.body, "the Hub's revocation list can't be had: nothing was sent with your key");
}

TEST_F(HubTrust, PanelKeysBecomeBearerKeysForTheirOneRequest) {
  std::string key = panel->panelKey("app-key-1", "GET", hub.address(), "/api/v1/echo", "", "");
  HttpResult r = panel->request("GET", at("/v1/get", "&path=/api/v1/echo"), hub.pin(), "X-Ulvo-Key: " + key + "\r\n");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(JsonField(r.body, "authorization"), "Bearer app-key-1");
  // The same key for another path is refused before anything is sent.
  HttpResult other =
      panel->request("GET", at("/v1/get", "&path=/api/v1/other"), hub.pin(), "X-Ulvo-Key: " + key + "\r\n");
  // The path is part of what the key's tag covers, so the tag no longer fits. The status is 403
  // here, not 502 as when the Hub fails its trust check.
  EXPECT_EQ(other.status, 403);
  EXPECT_EQ(other.header("x-ulvo-bridge-error"), "key");
  EXPECT_EQ(hub.count("GET", "/api/v1/other"), 0u);

  // A usage report: body, Command-Id and key go to the Hub; a longer body is cut to Content-Length.
  const std::string body = R"({"frames":12})", commandId = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  std::string postKey = panel->panelKey("app-key-1", "POST", hub.address(), "/api/v1/hub/usage", body, commandId);
  // Written by hand because Panel::request sets Content-Length to the whole body. Here it says 13,
  // the size of {"frames":12}, while 21 bytes follow; the last 8 must not reach the Hub.
  std::string raw = "POST /v1/post?address=" + hub.address() +
                    "&path=/api/v1/hub/usage HTTP/1.1\r\nHost: " + panel->host() + "\r\nX-Ulvo-Pin: " + hub.pin() +
                    "\r\nCommand-Id: " + commandId + "\r\nX-Ulvo-Key: " + postKey +
                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body + "trailing";
  HttpResult usage = SendRaw(panel->file().port, raw);
  EXPECT_EQ(usage.status, 200) << usage.body;
  EXPECT_EQ(usage.header("etag"), "\"u1\"");
  auto requests = hub.requests();
  ASSERT_FALSE(requests.empty());
  const Recorded& sent = requests.back();
  EXPECT_EQ(sent.path, "/api/v1/hub/usage");
  EXPECT_EQ(sent.body, body);
  EXPECT_EQ(sent.headers.at("command-id"), commandId);
  // The panel sent no Content-Type; the bridge adds it, as it does its own User-Agent.
  EXPECT_EQ(sent.headers.at("content-type"), "application/json");
  EXPECT_EQ(sent.headers.at("authorization"), "Bearer app-key-1");
  EXPECT_EQ(sent.headers.at("user-agent"), "Ulvo-Hub-bridge/1");
}

TEST_F(HubTrust, AnAnswerOverTheCapFails) {
  // 0x8000000 is 134217728 bytes, 128 MiB, and the answer is one byte longer. It is refused whole:
  // the panel gets an error text and no cut-off body.
  hub.configure([](HubKnobs& k) { k.echoBodySize = 0x8000000 + 1; });
  HttpResult r = panel->request("GET", at("/v1/get", "&path=/api/v1/big"), hub.pin());
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.header("x-ulvo-bridge-error"), "unreachable");
  EXPECT_EQ(r.body, "the Hub's answer is too large");
  hub.configure([](HubKnobs& k) { k.echoBodySize = 0x100000; });
  HttpResult fits = panel->request("GET", at("/v1/get", "&path=/api/v1/big"), hub.pin());
  EXPECT_EQ(fits.body.size(), 0x100000u);
}

}  // namespace
}  // namespace ulvo::bridge::test

namespace ulvo::bridge::test {
namespace {

TEST_F(HubTrust, EightRequestsWaitingOnTheHubMakeTheNinthBusy) {
  // Gets the CA and CRL in first, so that the eight requests below go straight to their held path.
  ASSERT_EQ(panel->request("GET", at("/v1/get", "&path=/api/v1/warm"), hub.pin()).status, 200);  // pinned
  hub.configure([](HubKnobs& k) { k.holdAnswers = true; });
  std::vector<std::thread> clients;
  std::atomic<int> served{0};
  for (int i = 0; i < 8; ++i)
    clients.emplace_back([&] {
      // The threads share one Panel, which works because request only reads its file and opens a
      // new socket for each call. served is atomic since several threads may add to it at once.
      if (panel->request("GET", at("/v1/get", "&path=/api/v1/held"), hub.pin()).status == 200) ++served;
    });
  // The ninth request must come when all eight are in place, or it could take a free slot. The
  // wait is at most 400 times 5 ms, two seconds.
  for (int i = 0; i < 400 && hub.count("GET", "/api/v1/held") < 8; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Hello needs no Hub and is still turned away, so requests waiting on a Hub use up room for the
  // other kinds too.
  HttpResult ninth = panel->request("GET", "/v1/hello?nonce=00112233445566778899aabbccddeeff", "p");
  EXPECT_EQ(ninth.status, 503);
  EXPECT_EQ(ninth.header("x-ulvo-bridge-error"), "busy");
  // The Hub has to let go before the joins, which would otherwise wait on held answers. The checks
  // since the threads started are EXPECT, not ASSERT, because an early return would destroy
  // joinable threads and end the program.
  hub.release();
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(served.load(), 8);
  EXPECT_TRUE(panel->helloVerified("00112233445566778899aabbccddeeff"));
}

}  // namespace
}  // namespace ulvo::bridge::test
