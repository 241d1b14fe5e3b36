// The app-key approval flow through the running bridge and a test Hub.
#include "bridge_fixture.h"

#include <regex>

namespace ulvo::bridge::test {
namespace {

using Asks = HubTest;

std::string askHandle(const HttpResult& r) { return JsonField(r.body, "handle"); }

// Follows one ask through its states: asked, waiting, approved, then unknown.
TEST_F(Asks, AskPollApproveAndTheKeyIsHandedOutOnce) {
  HttpResult asked = panel->ask(hub.address(), hub.pin(), hub.hubId());
  ASSERT_EQ(asked.status, 200) << asked.body;
  std::string handle = askHandle(asked);
  EXPECT_TRUE(std::regex_match(handle, std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(JsonField(asked.body, "code"), hub.lastCode());
  EXPECT_EQ(JsonField(asked.body, "expiresAt"), "2030-01-01T00:00:00Z");
  EXPECT_EQ(JsonField(asked.body, "name"), "Edit PC");
  // A copy of the list, so the reference to its last entry stays valid while the Hub records more
  // requests.
  auto requests = hub.requests();
  const Recorded& post = requests.back();
  EXPECT_EQ(post.path, "/api/v1/hub/app-key-requests");
  EXPECT_EQ(post.headers.at("x-ulvo-client"), "1");
  // The Origin is built here from the asked address and port 3470; the next test sets a page and
  // expects that page's origin instead.
  EXPECT_EQ(post.headers.at("origin"), "https://" + hub.address() + ":3470");
  // The shape of a version 7 UUID: the third group starts with 7 and the fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(post.headers.at("command-id"),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(JsonField(post.body, "product"), "video-editor");

  HttpResult waiting = panel->poll(hub.address(), hub.pin(), handle, hub.hubId());
  EXPECT_EQ(waiting.body, "{\"state\":\"waiting\"}");
  // The token the Hub gave with the request comes back in a header on the poll, not in the panel's
  // answer.
  EXPECT_EQ(hub.requests().back().headers.at("x-ulvo-request-token"), "tok-1");

  hub.configure([](HubKnobs& k) { k.pollState = "approved"; });
  HttpResult approved = panel->poll(hub.address(), hub.pin(), handle, hub.hubId());
  EXPECT_EQ(approved.body,
            R"({"state":"approved","key":"app-key-0123456789","name":"Edit PC","product":"video-editor"})");
  // The approved poll used the handle up, so the same handle now gets the bridge's own 404 and the
  // key can't be fetched twice.
  HttpResult again = panel->poll(hub.address(), hub.pin(), handle);
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.header("x-ulvo-bridge-error"), "ask-unknown");
  EXPECT_EQ(again.body, "{\"state\":\"unknown\"}");
}

TEST_F(Asks, OriginFingerprintPrefixAndBackupRole) {
  std::string upperPin = hub.pin();
  // The cast matters because toupper is undefined for negative char values. The upper-case pin,
  // given a "sha256:" prefix below, must still match the lower-case one.
  for (char& c : upperPin) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  hub.configure([&](HubKnobs& k) {
    k.page = "https://hub.example:8443/app/index.html";
    k.healthFingerprint = "sha256:" + upperPin;
  });
  ASSERT_EQ(panel->ask(hub.address(), hub.pin()).status, 200);
  // Scheme, host and port are kept, and the path /app/index.html is dropped.
  EXPECT_EQ(hub.requests().back().headers.at("origin"), "https://hub.example:8443");

  // The escape ends at the dot, which is no hex digit, so the host name holds a single byte of
  // value 1.
  hub.configure([](HubKnobs& k) { k.page = "https://hub\x01.example/"; });
  ASSERT_EQ(panel->ask(hub.address(), hub.pin()).status, 200);
  EXPECT_EQ(hub.requests().back().headers.at("origin"), "https://" + hub.address() + ":3470")
      << "a page with control bytes never reaches a header";

  hub.configure([](HubKnobs& k) { k.role = "backup"; });
  // Counted before the ask and compared after it, to show that a backup Hub is turned down without
  // a request being posted.
  size_t posts = hub.count("POST", "/api/v1/hub/app-key-requests");
  HttpResult backup = panel->ask(hub.address(), hub.pin());
  EXPECT_EQ(backup.header("x-ulvo-bridge-error"), "backup");
  EXPECT_EQ(backup.body, "this is a backup Hub PC: ask the main Hub");
  EXPECT_EQ(hub.count("POST", "/api/v1/hub/app-key-requests"), posts);

  // The role goes back to main so that the fingerprint is what stops this ask; its 64 digits are
  // well formed but differ from the pin.
  hub.configure([](HubKnobs& k) { k.role = "main", k.healthFingerprint = std::string(64, '0'); });
  HttpResult other = panel->ask(hub.address(), hub.pin());
  EXPECT_EQ(other.body, "the Hub names another CA than the one you trusted: nothing was asked");
}

// When the Hub's code isn't the expected one, the bridge deletes the request it has just made,
// using the id and token from the Hub's answer.
TEST_F(Asks, AWrongCodeWithdrawsTheRequest) {
  hub.configure([](HubKnobs& k) { k.askCode = "0000 0000 0000 0000"; });
  HttpResult r = panel->ask(hub.address(), hub.pin());
  EXPECT_EQ(r.header("x-ulvo-bridge-error"), "code");
  EXPECT_EQ(r.body, "the Hub's code for this request isn't this PC key's: stopped");
  ASSERT_EQ(hub.count("DELETE", "/api/v1/hub/app-key-requests/req-1"), 1u);
  EXPECT_EQ(hub.requests().back().headers.at("x-ulvo-request-token"), "tok-1");

  // Hub text that can't travel in a path or header is never sent back: no withdrawal.
  for (auto [id, token] :
       {std::pair<std::string, std::string>{"../usage", "t"}, {"r\\u000d\\u000aX: 1", "t"}, {"r2", "t\\u0001"}}) {
    // The first id would climb out of the request path, the second decodes to a line break that
    // could start a new header, and the third case puts a control byte in the token.
    hub.configure([&](HubKnobs& k) { k.askCode.clear(), k.requestId = id, k.token = token; });
    HttpResult bad = panel->ask(hub.address(), hub.pin());
    EXPECT_EQ(bad.header("x-ulvo-bridge-error"), "code") << id;
  }
  // Still the one withdrawal from the first ask: the three bad answers added none.
  EXPECT_EQ(hub.count("DELETE", "/"), 1u);
}

// Polls for another pin or address are refused, and the ask must survive them, as it must the
// malformed requests that follow.
TEST_F(Asks, PollsOfAnotherHubLeaveTheAskAlone) {
  std::string handle = askHandle(panel->ask(hub.address(), hub.pin()));
  HttpResult otherPin = panel->poll(hub.address(), std::string(64, 'a'), handle);
  EXPECT_EQ(otherPin.header("x-ulvo-bridge-error"), "ask");
  EXPECT_EQ(otherPin.body, "not this Hub's request");
  HttpResult otherAddress = panel->poll("127.0.0.1", hub.pin(), handle);
  EXPECT_EQ(otherAddress.body, "not this Hub's request");
  // Garbage in between loses nothing either.
  SendRaw(panel->file().port, "\x16\x03\x01 garbage\n\r\n\r\n");
  // This has the right handle but no Host header, so RouteRequest refuses it before the ask code
  // sees it. The DELETE below stops even earlier, at the method check.
  SendRaw(panel->file().port, "GET /v1/ask?address=" + hub.address() + "&handle=" + handle + " HTTP/1.1\r\n\r\n");
  panel->request("DELETE", "/v1/ask?handle=" + handle, hub.pin());
  EXPECT_EQ(panel->poll(hub.address(), hub.pin(), handle).body, "{\"state\":\"waiting\"}");
  // GET passes the router's method check, so the 405 has to come from the ask code, and the poll
  // after it shows that nothing was cancelled.
  EXPECT_EQ(panel->request("GET", "/v1/ask/cancel?address=" + hub.address() + "&handle=" + handle, hub.pin()).status,
            405);
  EXPECT_EQ(panel->poll(hub.address(), hub.pin(), handle).body, "{\"state\":\"waiting\"}");
}

TEST_F(Asks, TransientHubErrorsKeepTheAsk) {
  std::string handle = askHandle(panel->ask(hub.address(), hub.pin()));
  // These statuses may pass, so the bridge hands them on and keeps the handle; the approved poll
  // afterwards proves it still works.
  for (int status : {503, 429, 500}) {
    hub.configure([&](HubKnobs& k) { k.pollStatus = status; });
    EXPECT_EQ(panel->poll(hub.address(), hub.pin(), handle).status, status);
  }
  hub.configure([](HubKnobs& k) { k.pollStatus = 200, k.pollState = "approved"; });
  EXPECT_EQ(JsonField(panel->poll(hub.address(), hub.pin(), handle).body, "key"), "app-key-0123456789");
  // A final refusal ends it.
  handle = askHandle(panel->ask(hub.address(), hub.pin()));
  hub.configure([](HubKnobs& k) { k.pollStatus = 410; });
  EXPECT_EQ(panel->poll(hub.address(), hub.pin(), handle).status, 410);
  // The first poll relays the Hub's 410 and drops the ask; the second gets 404 because the handle
  // is no longer known.
  EXPECT_EQ(panel->poll(hub.address(), hub.pin(), handle).status, 404);
}

TEST_F(Asks, OtherFinalStatesAndSealsThatDontOpenEndTheAsk) {
  std::string handle = askHandle(panel->ask(hub.address(), hub.pin()));
  hub.configure([](HubKnobs& k) { k.pollState = "denied"; });
  EXPECT_EQ(panel->poll(hub.address(), hub.pin(), handle).body, "{\"state\":\"denied\"}");
  EXPECT_EQ(panel->poll(hub.address(), hub.pin(), handle).status, 404);

  // The first three cases alter a value that goes into the associated data, so decryption fails
  // with one shared text. The low-order key is caught before decryption, and the last case fails
  // on what the seal contains.
  struct Case {
    Seal seal;
    std::string text;
  } cases[] = {
      {Seal::OtherRequestId, "the sealed key doesn't open: it wasn't sealed to this PC, for this request and this Hub"},
      {Seal::LowerCasePin, "the sealed key doesn't open: it wasn't sealed to this PC, for this request and this Hub"},
      {Seal::CodeWithoutSpaces,
       "the sealed key doesn't open: it wasn't sealed to this PC, for this request and this Hub"},
      {Seal::LowOrderEpk, "the Hub's key is invalid (low order)"},
      {Seal::OtherProduct, "the Hub's answer isn't a video-editor key"},
  };
  for (const Case& c : cases) {
    // Back to waiting before the new ask; approval comes once the case's seal is set, so the first
    // poll is the one that meets it.
    hub.configure([](HubKnobs& k) { k.pollState = "waiting"; });
    handle = askHandle(panel->ask(hub.address(), hub.pin()));
    hub.configure([&](HubKnobs& k) { k.pollState = "approved", k.seal = c.seal; });
    HttpResult r = panel->poll(hub.address(), hub.pin(), handle);
    EXPECT_EQ(r.header("x-ulvo-bridge-error"), "seal");
    EXPECT_EQ(r.body, c.text);
    // A seal that fails ends the ask: the panel has to ask again rather than poll the same handle.
    EXPECT_EQ(panel->poll(hub.address(), hub.pin(), handle).status, 404);
  }
}

TEST_F(Asks, CancelWithdrawsAndForgets) {
  std::string handle = askHandle(panel->ask(hub.address(), hub.pin()));
  HttpResult cancelled = panel->cancel(hub.address(), hub.pin(), handle);
  EXPECT_EQ(cancelled.body, "{\"state\":\"cancelled\"}");
  auto requests = hub.requests();
  // Stops the test here if nothing was recorded, since back() on an empty list is undefined.
  ASSERT_FALSE(requests.empty());
  const Recorded& del = requests.back();
  EXPECT_EQ(del.method, "DELETE");
  EXPECT_EQ(del.headers.at("x-ulvo-client"), "1");
  EXPECT_EQ(del.headers.at("x-ulvo-request-token"), "tok-1");
  EXPECT_EQ(panel->poll(hub.address(), hub.pin(), handle).status, 404);

  handle = askHandle(panel->ask(hub.address(), hub.pin()));
  // The Hub may no longer know the request. The panel sees the 404, and the poll below shows that
  // the bridge has forgotten the handle all the same.
  hub.configure([](HubKnobs& k) { k.deleteStatus = 404; });
  EXPECT_EQ(panel->cancel(hub.address(), hub.pin(), handle).status, 404);
  EXPECT_EQ(panel->poll(hub.address(), hub.pin(), handle).status, 404);
}

}  // namespace
}  // namespace ulvo::bridge::test
