// The bridge's parts called directly: primitives against published vectors,
// JSON and query text, panel keys against the test panel's own implementation,
// sealed keys against the test Hub's sealing, the CRL rules and the HTTP layer.
#include "app_key_asks.h"
#include "encodings.h"
#include "http_io.h"
#include "hub_client.h"
#include "hub_trust.h"
#include "panel_helper.h"
#include "panel_keys.h"
#include "sealed_key.h"
#include "test_hub.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <regex>
#include <future>
#include <thread>

namespace ulvo::bridge {
namespace {

// Two digits make one byte, so "0b0c" gives 0x0b 0x0c. A lone last digit is dropped, and std::stoi
// throws on a pair that doesn't start with a hex digit.
std::string unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// Both arguments must be 64 hex digits: X25519 gets bare pointers without lengths and works on
// 32-byte values, so a shorter string would be read past its end.
std::string x25519Hex(std::string_view scalarHex, std::string_view uHex) {
  std::string k = unhex(scalarHex), u = unhex(uHex);
  uint8_t out[32];
  X25519(reinterpret_cast<const uint8_t*>(k.data()), reinterpret_cast<const uint8_t*>(u.data()), out);
  return HexLower(std::string_view(reinterpret_cast<char*>(out), 32));
}

TEST(Primitives, X25519Rfc7748Vectors) {
  EXPECT_EQ(x25519Hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
                      "e6dcad28f1175b21a1e7bb964e9fa36807245db1ba4e327d319666a86bdd3fcc"),
            "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
  // This u-coordinate ends in 0x93, which has its top bit set. X25519 must mask that bit, so the
  // vector also catches code that keeps it.
  EXPECT_EQ(x25519Hex("4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
                      "e52e2b49691047769a1e3394e37da934822ab8a627a856c8c0caa7a29a469442"),
            "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957");
  // Section 6.1: both sides reach the same shared secret.
  std::string nine = "0900000000000000000000000000000000000000000000000000000000000000";
  std::string alice = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
  std::string bob = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
  // The value nine is the curve's base point, the number 9 in little-endian bytes. Multiplying it
  // by a private scalar gives that side's public key.
  EXPECT_EQ(x25519Hex(alice, nine), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(x25519Hex(bob, nine), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  std::string shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  EXPECT_EQ(x25519Hex(alice, x25519Hex(bob, nine)), shared);
  EXPECT_EQ(x25519Hex(bob, x25519Hex(alice, nine)), shared);
}

TEST(Primitives, HkdfRfc5869Case1AndHmac) {
  std::string ikm(22, '\x0b'), salt = unhex("000102030405060708090a0b0c"), info = unhex("f0f1f2f3f4f5f6f7f8f9");
  uint8_t out[32];
  // The published output for this case is 42 bytes long. HKDF builds its output from the front, so
  // asking for 32 bytes must give the first 32 of them.
  ASSERT_TRUE(HkdfSha256(ikm, salt, info, out));
  EXPECT_EQ(HexLower(std::string_view(reinterpret_cast<char*>(out), 32)),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf");
  EXPECT_EQ(HmacSha256Hex("key", "The quick brown fox jumps over the lazy dog"),
            "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Primitives, HexBase64AndSpki) {
  EXPECT_EQ(HexLower(""), "");
  // The explicit length of 2 is needed because the leading zero byte would otherwise end the C
  // string at once.
  EXPECT_EQ(HexLower(std::string("\x00\xff", 2)), "00ff");
  EXPECT_EQ(Base64Encode(""), "");
  EXPECT_EQ(Base64Encode("foob"), "Zm9vYg==");
  std::string bytes;
  // Encoding and decoding are not symmetric for empty data: encoding it gives "", but decoding ""
  // is refused, so an absent value can't pass for a decoded one.
  EXPECT_FALSE(Base64Decode("", bytes));
  EXPECT_FALSE(Base64Decode("Zm9v!", bytes));
  ASSERT_TRUE(Base64Decode("Zm9vYg==", bytes));
  EXPECT_EQ(bytes, "foob");
  uint8_t pub[32] = {1, 2, 3};
  std::string spki = X25519Spki(pub);
  // The 44 bytes are a fixed 12-byte DER header, checked below, followed by the 32 raw key bytes.
  ASSERT_EQ(spki.size(), 44u);
  EXPECT_EQ(HexLower(spki.substr(0, 12)), "302a300506032b656e032100");
}

TEST(Json, EscapesAndStringFields) {
  EXPECT_EQ(JsonEscape("a\"b\\c\td\n\xc3\xa9"), "a\\\"b\\\\c\\u0009d\\u000a\xc3\xa9");
  EXPECT_EQ(JsonEscapeShort("a\nb\rc\x01"), "a\\nb\\rc\\u0001");
  // JsonStringField has a single answer for failure: an absent name, a value that isn't a string
  // and a refused document all read as "". A caller can't tell these apart from a member that
  // holds an empty string.
  struct Case {
    const char* json;
    const char* name;
    std::string expected;
  } cases[] = {
      {R"({"n":5,"s":"text"})", "n", ""},
      {R"({"n":5,"s":"text"})", "s", "text"},
      {R"({"s":"caf\u00e9"})", "s", "caf\xc3\xa9"},
      {R"({"s":"\ud83d\ude00"})", "s", "\xf0\x9f\x98\x80"},
      {R"({"s":"open)", "s", ""},
      {R"({"s":"\u00e)", "s", ""},
      {R"({"s" : "spaced", "t":"x"})", "s", "spaced"},
      {R"({"a":"s","s":"second"})", "s", "second"},
      {R"({"s":null})", "s", ""},
      {R"({"s":"a\/b\n"})", "s", "a/b\n"},
      // Only the document's own members count, read by their decoded names.
      {R"({"meta":{"caFingerprint":"inner"},"caFingerprint":"outer"})", "caFingerprint", "outer"},
      {R"({"meta":{"caFingerprint":"inner"}})", "caFingerprint", ""},
      {R"({"x\"role":"evil","role":"real"})", "role", "real"},
      {R"({"list":["role",":","x"],"role":"real"})", "role", "real"},
      {R"({"r\u006fle":"escaped"})", "role", "escaped"},
      // A document that is not strict JSON answers no field at all.
      {R"({"role":"first","role":"second"})", "role", ""},
      {R"({"s":"a\qb"})", "s", ""},
      {R"({"s":"x"} trailing)", "s", ""},
      {R"(["s","x"])", "s", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonStringField(c.json, c.name), c.expected) << c.json;
}

TEST(Json, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  // The document is well formed at any depth; nested(1) gives {"a":[],"s":"x"}. An empty answer
  // for "s" is therefore due to the nesting and not to the syntax.
  auto nested = [](int depth) {
    return "{\"a\":" + std::string(depth, '[') + std::string(depth, ']') + ",\"s\":\"x\"}";
  };
  // These depths place the limit somewhere from 60 to 99 arrays inside the object. The
  // million-deep case would overflow the stack of a recursive parser that had no limit.
  EXPECT_EQ(JsonStringField(nested(60), "s"), "x");
  EXPECT_EQ(JsonStringField(nested(100), "s"), "");
  EXPECT_EQ(JsonStringField(nested(1000000), "s"), "");
}

TEST(Http, QueryParamsAndPercentDecoding) {
  // Names match by case, the first of two equal names wins, and "+" reads as a space. "%00" gives
  // a one-byte string, which must stay distinct from the empty string that stands for no value.
  struct Case {
    const char* query;
    const char* name;
    std::string expected;
  } cases[] = {{"a=%41", "a", "A"},
               {"a=b+c", "a", "b c"},
               {"A=1", "a", ""},
               {"x&a=2&a=3", "a", "2"},
               {"a", "a", ""},
               {"b=1&a=%2F%2e", "a", "/."},
               {"a=%00", "a", std::string(1, '\0')},
               // "%" takes exactly two hex digits; anything else reads as no value.
               {"a=x%4", "a", ""},
               {"a=%zz", "a", ""},
               {"a=%-1", "a", ""},
               {"a=% f", "a", ""},
               {"a=%+f", "a", ""},
               {"a=%4g", "a", ""},
               {"a=%", "a", ""},
               {"a=%%41", "a", ""},
               {"a=%0x1", "a", ""}};
  for (const Case& c : cases) EXPECT_EQ(QueryParam(c.query, c.name), c.expected) << c.query;
  // The old content shows that a failed decode clears the output. Not even the "ok" before the
  // broken escape may remain.
  std::string out = "stale";
  EXPECT_FALSE(PercentDecode("ok%2", out));
  EXPECT_EQ(out, "");
  std::string path, query;
  // The split is at the first question mark; a later one belongs to the query, so a path passed as
  // a parameter keeps its own query.
  SplitTarget("/v1/get?path=/a?b", path, query);
  EXPECT_EQ(path, "/v1/get");
  EXPECT_EQ(query, "path=/a?b");
}

// Feeds bytes to ReadRequest over a socket pair; the writer closes afterwards.
bool readFrom(const std::string& bytes, BridgeRequest& request) {
  // The writer has its own thread because send can block once the socket buffer is full, as with a
  // 1 MiB body, until ReadRequest drains it. Shutting down the write side gives the reader an end
  // of input, so a short request fails without waiting for the deadline.
  int fds[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  std::thread writer([&] {
    ::send(fds[1], static_cast<const void*>(bytes.data()), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fds[1], SHUT_WR);
  });
  bool ok = ReadRequest(fds[0], request);
  // The join comes before the closes because the writer still uses its descriptor and the caller's
  // bytes.
  writer.join();
  ::close(fds[0]);
  ::close(fds[1]);
  return ok;
}

// Requests that name a header twice where the two could disagree, or that are
// loose in their names, protocol or coding, are not read at all.
TEST(Http, ReadRequestRefusesAmbiguousHeads) {
  // The two Authorization lines carry the same value and are refused all the same: for these
  // headers repetition alone is enough. The pin is treated differently, and its last value is
  // used.
  struct Case {
    const char* what;
    std::string head;
    bool ok;
  } cases[] = {
      {"plain", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", true},
      {"HTTP/1.0", "GET / HTTP/1.0\r\nHost: h\r\n\r\n", true},
      {"a repeated pin: the last counts", "GET / HTTP/1.1\r\nX-Ulvo-Pin: a\r\nX-Ulvo-Pin: b\r\n\r\n", true},
      {"second host", "GET / HTTP/1.1\r\nHost: evil\r\nhost: h\r\n\r\n", false},
      {"second origin", "GET / HTTP/1.1\r\nOrigin: https://web\r\nOrigin: file://\r\n\r\n", false},
      {"second authorization", "GET / HTTP/1.1\r\nAuthorization: a\r\nAuthorization: a\r\n\r\n", false},
      {"space before the colon", "GET / HTTP/1.1\r\nAuthorization : x\r\n\r\n", false},
      {"tab in a name", "GET / HTTP/1.1\r\nX\tY: 1\r\n\r\n", false},
      {"control byte in a name", "GET / HTTP/1.1\r\nX\x7fY: 1\r\n\r\n", false},
      {"folded line", "GET / HTTP/1.1\r\nHost: h\r\n Authorization: x\r\n\r\n", false},
      {"empty name", "GET / HTTP/1.1\r\n: x\r\n\r\n", false},
      {"other protocol", "GET / FOO/7\r\n\r\n", false},
      {"HTTP/2", "GET / HTTP/2\r\n\r\n", false},
      {"lower-case version", "GET / http/1.1\r\n\r\n", false},
      {"transfer coding", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", false},
  };
  for (const Case& c : cases) {
    BridgeRequest r;
    EXPECT_EQ(readFrom(c.head, r), c.ok) << c.what;
  }
}

// A body shorter than its Content-Length fails at the request's deadline, not
// after a wait of its own.
TEST(Http, AShortBodyFailsWithinTheRequestDeadline) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  // Only 5 of the 1000 announced bytes are sent, and the write side isn't shut down. The reader
  // sees no end of input, so nothing but its deadline can end the read.
  const std::string bytes = "POST / HTTP/1.1\r\nContent-Length: 1000\r\n\r\nshort";
  ::send(fds[1], static_cast<const void*>(bytes.data()), bytes.size(), MSG_NOSIGNAL);  // and the peer stays open
  // Reading runs as a task so that the wait for it can be bounded. If the assertion below leaves
  // the test early, the future's destructor still waits for the task, which uses the local
  // descriptors by reference.
  auto reading = std::async(std::launch::async, [&] {
    BridgeRequest r;
    return ReadRequest(fds[0], r);
  });
  // Well past the deadline, well short of the old 30 s for the body.
  ASSERT_EQ(reading.wait_for(std::chrono::milliseconds(RequestDeadlineMs * 5)), std::future_status::ready);
  EXPECT_FALSE(reading.get());
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(Http, ReadRequestFieldsAndLimits) {
  BridgeRequest r;
  // One request covers several rules: header names match in any case, leading spaces are dropped
  // from values, and the target may contain a space. The pin and hub id are lower-cased, while the
  // key must keep its case.
  ASSERT_TRUE(
      readFrom("POST /a b HTTP/1.1\r\nHOST: h\r\nx-ulvo-PIN:  AbC\r\nX-Ulvo-Hub-Id: DE-F\r\nX-Ulvo-Key: KeY\r\n"
               "Origin:\r\nAuthorization: Bearer x\r\nContent-Length: 3\r\n\r\nabcdef",
               r));
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/a b");
  EXPECT_EQ(r.host, "h");
  EXPECT_EQ(r.pin, "abc");
  EXPECT_EQ(r.hubId, "de-f");
  EXPECT_EQ(r.key, "KeY");
  // An Origin header with no value still counts as present. The separate flag keeps it apart from
  // a request without the header, since the text is empty in both cases.
  EXPECT_TRUE(r.originPresent);
  EXPECT_EQ(r.origin, "");
  EXPECT_TRUE(r.authorizationPresent);
  EXPECT_EQ(r.body, "abc");  // cut to Content-Length

  // 1048576 bytes is the largest body accepted; the list below holds a request that announces one
  // byte more and is refused.
  const std::string big(1048576, 'x');
  BridgeRequest b;
  EXPECT_TRUE(readFrom("POST / HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n" + big, b));
  EXPECT_EQ(b.body.size(), 1048576u);
  // The other refusals are bare line feeds in place of CRLF, a request line without a protocol,
  // input that ends inside the head, and a body of 5 bytes where 9 were announced.
  for (std::string bad :
       {std::string("GET / HTTP/1.1\nHost: x\r\n\r\n"), std::string("GET /\r\n\r\n"),
        std::string("GET / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n"), std::string("GET / HTTP/1.1\r\nHost: x\n\n"),
        std::string("GET / HTTP/1.1\r\nHost"), std::string("POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nshort"),
        "GET / HTTP/1.1\r\nX: " + std::string(40000, 'a')}) {
    BridgeRequest request;
    EXPECT_FALSE(readFrom(bad, request)) << bad.substr(0, 40);
  }
}

TEST(PanelKeys, OpenWhatThePanelMadeAndNothingElse) {
  test::BridgeFile file;
  file.secret = std::string(32, '\x5a');
  test::Panel panel(file);
  // The context must repeat what panelKey is given: method, address, path, body and command id.
  // The body appears here as its SHA-256, so an empty body is the hash of "" and not an empty
  // field.
  PanelKeyContext context{"GET", "hub.local", "/api/v1/x", Sha256Hex(""), ""};
  std::string key = panel.panelKey("app-key-1", "GET", "hub.local", "/api/v1/x", "", "");
  std::string opened;
  ASSERT_TRUE(OpenPanelKey(file.secret, key, context, opened));
  EXPECT_EQ(opened, "app-key-1");

  // Each case changes one field and keeps the other four, so a refusal shows that this very field
  // is bound into the key.
  struct Mismatch {
    const char* what;
    PanelKeyContext context;
  } mismatches[] = {{"path", {"GET", "hub.local", "/api/v1/y", Sha256Hex(""), ""}},
                    {"address", {"GET", "hub.other", "/api/v1/x", Sha256Hex(""), ""}},
                    {"method", {"POST", "hub.local", "/api/v1/x", Sha256Hex(""), ""}},
                    {"body", {"GET", "hub.local", "/api/v1/x", Sha256Hex("x"), ""}},
                    {"command id", {"GET", "hub.local", "/api/v1/x", Sha256Hex(""), "c1"}}};
  for (const Mismatch& m : mismatches) EXPECT_FALSE(OpenPanelKey(file.secret, key, m.context, opened)) << m.what;
  EXPECT_FALSE(OpenPanelKey(std::string(32, '\x5b'), key, context, opened)) << "another run's secret";
  // Only the part after the last dot is changed. The nonce and the middle part stay as they were,
  // so the refusal comes from the letter case of the tag.
  std::string upperTag = key.substr(0, key.rfind('.') + 1);
  for (char c : key.substr(key.rfind('.') + 1))
    upperTag += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(OpenPanelKey(file.secret, upperTag, context, opened)) << "upper-case tag";

  // Upper-case nonces are used as sent; 1024 bytes open, 1025 don't; keys must be visible ASCII.
  std::string upperNonce =
      panel.panelKey("k", "GET", "hub.local", "/api/v1/x", "", "", "00112233445566778899AABBCCDDEEFF");
  EXPECT_TRUE(OpenPanelKey(file.secret, upperNonce, context, opened));
  std::string longKey(1024, 'k');
  // The bytes cycle through 90 visible characters, from '!' (33) to 'z' (122), and start again at
  // index 90. This tests a spread of allowed characters as well as the length.
  for (size_t i = 0; i < longKey.size(); ++i) longKey[i] = static_cast<char>('!' + i % 90);
  EXPECT_TRUE(
      OpenPanelKey(file.secret, panel.panelKey(longKey, "GET", "hub.local", "/api/v1/x", "", ""), context, opened));
  EXPECT_EQ(opened, longKey);
  EXPECT_FALSE(OpenPanelKey(file.secret, panel.panelKey(longKey + "k", "GET", "hub.local", "/api/v1/x", "", ""),
                            context, opened));
  // The panel makes these keys for the right secret and context, so what gets them refused is
  // their content: a space in one, bytes outside ASCII in the other.
  for (std::string bad : {std::string("a b"), std::string("caf\xc3\xa9")})
    EXPECT_FALSE(
        OpenPanelKey(file.secret, panel.panelKey(bad, "GET", "hub.local", "/api/v1/x", "", ""), context, opened));
  for (const char* malformed : {"", "abc", "00112233445566778899aabbccddeeff.", "0011.aa.bb", "zz.aa.bb"})
    EXPECT_FALSE(OpenPanelKey(file.secret, malformed, context, opened)) << malformed;
}

TEST(PanelKeys, HelloProofIsTheLabelledMac) {
  std::string secret(32, '\x01');
  std::string nonce(32, 'a');
  // The expected value is computed with the test side's own HMAC. The label in front of the nonce
  // is part of the signed text, so both sides must spell it alike, including the space.
  EXPECT_EQ(HelloProof(secret, nonce), test::HmacHex(secret, "ulvo-bridge-hello " + nonce));
  // A nonce is hex in either case: 32 digits pass, while 31 and 129 are refused for length and 'g'
  // for not being a hex digit.
  EXPECT_TRUE(IsHelloNonce(std::string(32, 'F')));
  EXPECT_FALSE(IsHelloNonce(std::string(31, 'a')));
  EXPECT_FALSE(IsHelloNonce(std::string(129, 'a')));
  EXPECT_FALSE(IsHelloNonce(std::string(32, 'g')));
}

TEST(SealedKey, OpensOnlyForItsRequestHubAndCode) {
  uint8_t priv[32], pub[32];
  ASSERT_TRUE(X25519KeyPair(priv, pub));
  std::string spki = X25519Spki(pub);
  // The pairing code follows from the public key alone, so the Hub's side can compute the same
  // code from the SPKI it receives. It shows 16 upper-case hex digits in four groups, and the
  // spaces count when a key is sealed.
  std::string code = PairingCode(spki);
  EXPECT_EQ(code, test::TestPairingCode(spki));
  EXPECT_TRUE(std::regex_match(code, std::regex("[0-9A-F]{4} [0-9A-F]{4} [0-9A-F]{4} [0-9A-F]{4}")));
  const std::string pin(64, 'A'), plain = R"({"key":"k1","product":"video-editor","name":"n"})";
  std::string out, error;
  ASSERT_TRUE(
      OpenSealedKey(test::SealKey(spki, "r1", pin, code, plain, test::Seal::Good), priv, "r1", pin, code, out, error))
      << error;
  EXPECT_EQ(out, plain);
  // A key bound to another request, pin or code spelling gets this one message, whichever value
  // differed. Input with a bad shape gets a message that names the part at fault.
  const std::string doesntOpen =
      "the sealed key doesn't open: it wasn't sealed to this PC, for this request and this Hub";
  struct Case {
    test::Seal variant;
    std::string message;
  } cases[] = {{test::Seal::OtherRequestId, doesntOpen},
               {test::Seal::LowerCasePin, doesntOpen},
               {test::Seal::CodeWithoutSpaces, doesntOpen},
               {test::Seal::LowOrderEpk, "the Hub's key is invalid (low order)"},
               {test::Seal::RawEpk, "the Hub's key isn't X25519"},
               {test::Seal::Iv16, "the sealed key's nonce or tag is the wrong size"},
               {test::Seal::NoCt, "the sealed key is incomplete"},
               {test::Seal::EmptySalt, "the sealed key is incomplete"},
               {test::Seal::NotBase64, "the sealed key isn't base64"}};
  for (const Case& c : cases) {
    // Both strings are reused between cases, so the old content proves that a failed open clears
    // its output and leaves no earlier plaintext behind.
    out = "stale";
    EXPECT_FALSE(
        OpenSealedKey(test::SealKey(spki, "r1", pin, code, plain, c.variant), priv, "r1", pin, code, out, error));
    EXPECT_EQ(error, c.message);
    EXPECT_EQ(out, "");
  }
  // The result must match byte for byte, with no spaces after the commas, because both sides
  // authenticate this text. Escaping the quote in the request id keeps an id from ending its
  // element early and shifting the others.
  EXPECT_EQ(SealAssociatedData("r\"1", "AB", "C D"), "[\"ulvo-hub-app-key/1\",\"r\\\"1\",\"AB\",\"C D\"]");
  WipeKey(priv);
}

TEST(Asks, AppNamesCommandIdsAndHandles) {
  // An empty name falls back to the computer name, and with neither there is a fixed name. Longer
  // names are cut to 64 characters. Replacement works per byte: the two UTF-8 bytes of the
  // accented letter become two dashes, then "#" and "/" one each, giving "Caf-- -1-2".
  struct Case {
    std::string name, computer, expected;
  } cases[] = {{"", "ABC", "ABC (Premiere)"},
               {std::string(70, 'n'), "", std::string(64, 'n')},
               {"   ", "", "Premiere"},
               {"Caf\xc3\xa9 #1/2", "", "Caf-- -1-2"},
               {"ok (a)-b._c", "", "ok (a)-b._c"}};
  for (const Case& c : cases) EXPECT_EQ(AppName(c.name, c.computer), c.expected);
  // The pattern fixes the two marker digits of a version 7 UUID: the third group starts with 7 for
  // the version, and the fourth with 8, 9, a or b for the variant.
  std::regex uuid7("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(NewCommandId(), uuid7));
  EXPECT_TRUE(std::regex_match(NewAskHandle(), std::regex("[0-9a-f]{32}")));
  EXPECT_NE(NewAskHandle(), NewAskHandle());
}

// Storing an ask leaves the table the only holder of its key material.
TEST(Asks, StoringAnAskWipesTheCallersKeyAndToken) {
  PendingAsk ask;
  ask.token = "request-token-0123456789";
  // The key is filled with a nonzero byte first, so that the zeros checked below can only come
  // from the wipe.
  for (uint8_t& b : ask.sealPrivateKey) b = 0xA5;
  ask.createdAt = GetTickCount64();
  StorePendingAsk("handle-for-the-wipe-test", ask);
  EXPECT_TRUE(ask.token.empty());
  for (uint8_t b : ask.sealPrivateKey) EXPECT_EQ(b, 0u);
  // The table outlives this test, so the entry is removed again under the same handle.
  RemovePendingAsk("handle-for-the-wipe-test");
}

// CertCreateCRLContext copies the encoded bytes, so der may go away on return. The deleter frees
// the context when the last Crl that shares it is gone.
Crl crlAt(const test::KeyAndCert& ca, time_t thisUpdate, time_t nextUpdate, long number = -1) {
  std::string der = test::MakeCrl(ca, thisUpdate, nextUpdate, {}, number);
  PCCRL_CONTEXT c = CertCreateCRLContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                         static_cast<DWORD>(der.size()));
  return Crl(c, [](PCCRL_CONTEXT p) { CertFreeCRLContext(p); });
}

TEST(Trust, CrlRollbackAndFreshness) {
  test::KeyAndCert ca = test::MakeCa("CA");
  time_t now = time(nullptr);
  HubCaEntry entry;
  // CrlFreshness also sets CurrentCrlState, so each check of the state below belongs to the latest
  // call before it. An entry without a CRL reads as unavailable.
  CrlFreshness(entry);
  EXPECT_EQ(CurrentCrlState, "unavailable");
  // The this-update times decide which CRL replaces which: 200 s ago is older than 100 s ago,
  // equal times count as replaceable, and "stale" is the newest of the four although its next
  // update passed a second ago.
  Crl first = crlAt(ca, now - 100, now + 3600), older = crlAt(ca, now - 200, now + 3600),
      same = crlAt(ca, now - 100, now + 7200), stale = crlAt(ca, now, now - 1);
  StoreCrl(entry, first);
  EXPECT_EQ(entry.crl, first);
  EXPECT_EQ(CrlFreshness(entry), first);
  EXPECT_EQ(CurrentCrlState, "fresh");
  StoreCrl(entry, older);
  EXPECT_EQ(entry.crl, first) << "an older CRL is ignored";
  StoreCrl(entry, same);
  EXPECT_EQ(entry.crl, same) << "the same this-update replaces";
  StoreCrl(entry, nullptr);
  EXPECT_EQ(entry.crl, same) << "a failed download keeps the CRL";
  // Expiry doesn't stop a CRL from being stored. This one is newer than the stored one, so it
  // takes its place, and only the reported state changes.
  StoreCrl(entry, stale);
  EXPECT_EQ(CrlFreshness(entry), stale) << "a stale CRL still revokes";
  EXPECT_EQ(CurrentCrlState, "stale");
  // Dated a second after the stale CRL, this one replaces it. Its missing next update gives the
  // same state as one that has passed.
  Crl noNext = crlAt(ca, now + 1, 0);
  StoreCrl(entry, noNext);
  EXPECT_EQ(CrlFreshness(entry), noNext);
  EXPECT_EQ(CurrentCrlState, "stale") << "a CRL without a next update is never known to be current";
  // A CRL taken by a request stays valid after the entry moves on.
  Crl held = entry.crl;
  StoreCrl(entry, crlAt(ca, now + 2, 0));
  EXPECT_NE(held->pCrlInfo, nullptr);
  // crlAt passes an empty list of revoked serials, so zero entries is the right content. Reading
  // it through the held pointer shows that the context is still alive.
  EXPECT_EQ(held->pCrlInfo->cCRLEntry, 0u);
}

// The CRL number only grows: a CRL with a lower number, or none after a numbered
// one, is an older CRL however it is dated; and a CRL dated ahead of the clock is
// not taken at all.
TEST(Trust, CrlNumbersOnlyGrowAndFutureCrlsAreRefused) {
  test::KeyAndCert ca = test::MakeCa("CA");
  time_t now = time(nullptr);
  HubCaEntry entry;
  // An hour ahead is refused and a minute ahead is accepted, so the allowed clock skew lies
  // between the two.
  Crl ahead = crlAt(ca, now + 3600, now + 7200, 9);
  StoreCrl(entry, ahead);
  EXPECT_EQ(entry.crl, nullptr) << "a this-update an hour ahead";
  // A refused CRL must not leave its number behind: if 9 were remembered, the CRL numbered 5 below
  // would count as a rollback.
  EXPECT_FALSE(entry.crlNumber.has_value());
  Crl slightlyAhead = crlAt(ca, now + 60, now + 3600, 5);
  StoreCrl(entry, slightlyAhead);
  EXPECT_EQ(entry.crl, slightlyAhead) << "a minute ahead is clock skew";
  ASSERT_TRUE(entry.crlNumber.has_value());
  // The number is kept as its raw big-endian bytes, so 5 is the single byte 0x05.
  EXPECT_EQ(*entry.crlNumber, std::string(1, '\x05'));

  // The first two are dated a minute after the stored CRL, so by date alone they would replace it;
  // only the number rule keeps them out. The third has the stored CRL's own date and wins by its
  // number.
  Crl lower = crlAt(ca, now + 120, now + 3600, 4), unnumbered = crlAt(ca, now + 120, now + 3600),
      higher = crlAt(ca, now + 60, now + 3600, 300);
  StoreCrl(entry, lower);
  EXPECT_EQ(entry.crl, slightlyAhead) << "a lower number, though dated later";
  StoreCrl(entry, unnumbered);
  EXPECT_EQ(entry.crl, slightlyAhead) << "no number after a numbered CRL";
  StoreCrl(entry, higher);
  EXPECT_EQ(entry.crl, higher);
  // 300 is 0x012c, the two bytes 01 2c. A plain byte comparison would place it below 05, so the
  // length of the number has to count when two are compared.
  EXPECT_EQ(*entry.crlNumber, std::string("\x01\x2c", 2));
  EXPECT_EQ(CrlNumber(higher.get()), std::string("\x01\x2c", 2));
  EXPECT_EQ(CrlNumber(unnumbered.get()), std::nullopt);
  // Number zero reads as an empty string, which is still a value. It must not be confused with
  // nullopt, the answer for a CRL that carries no number.
  EXPECT_EQ(CrlNumber(crlAt(ca, now, now + 1, 0).get()), std::string());
}

TEST(Client, DownloadBudgetIsSharedAndReleased) {
  const uint64_t mib = 1 << 20;
  ASSERT_TRUE(ReserveDownload(200 * mib));
  // 200 + 57 = 257 MiB goes over the shared budget. The refused request must leave nothing
  // reserved, or the final check for zero would fail.
  EXPECT_FALSE(ReserveDownload(57 * mib));
  {
    HubAnswer held;
    // Setting the field by hand makes this answer the owner of the reservation. Its destructor
    // returns the bytes at the end of the block, which lets the next 200 MiB fit.
    held.reservedBytes = 200 * mib;  // an answer that owns the first reservation
  }
  EXPECT_TRUE(ReserveDownload(200 * mib));
  // No answer owns the second reservation, so it is given back directly and the shared counter
  // ends at zero for other tests.
  DownloadBudget.fetch_sub(200 * mib);
  EXPECT_EQ(DownloadBudget.load(), 0u);
}

}  // namespace
}  // namespace ulvo::bridge

namespace ulvo::bridge {
namespace {

// Flips, cuts and splices bytes of valid inputs; every parser of outside input
// must answer (or refuse) without crashing. Run under the asan preset too.
TEST(DamagedInput, ParsersRefuseWithoutCrashing) {
  // The fixed seed makes each run damage the inputs in the same way, so a crash can be repeated.
  std::mt19937 rng(12345);
  auto damage = [&](std::string s) {
    switch (rng() % 4) {
      case 0:
        // The mask runs from 1 to 255 and is never zero, so the chosen byte does change.
        if (!s.empty()) s[rng() % s.size()] ^= static_cast<char>(1 + rng() % 255);
        break;
      case 1:
        // The new length runs from zero up to the full size, so now and then the input comes back
        // whole and may rightly open.
        s.resize(rng() % (s.size() + 1));
        break;
      case 2:
        s.insert(rng() % (s.size() + 1), std::string(1 + rng() % 8, static_cast<char>(rng())));
        break;
      default:
        // The size check also keeps the modulo from dividing by zero. An erase that reaches past
        // the end simply stops there.
        if (s.size() > 2) s.erase(rng() % s.size(), 1 + rng() % 4);
        break;
    }
    return s;
  };
  uint8_t priv[32], pub[32];
  ASSERT_TRUE(X25519KeyPair(priv, pub));
  std::string spki = X25519Spki(pub), code = PairingCode(spki), pin(64, 'A');
  std::string sealed = test::SealKey(spki, "r1", pin, code, R"({"key":"k"})", test::Seal::Good);
  test::BridgeFile file;
  file.secret = std::string(32, '\x11');
  PanelKeyContext context{"GET", "h", "/p", Sha256Hex(""), ""};
  std::string panelKey = test::Panel(file).panelKey("key", "GET", "h", "/p", "", "");
  test::KeyAndCert ca = test::MakeCa("CA");
  std::string pem = test::Pem(ca.cert), crl = test::MakeCrl(ca, time(nullptr), 0, {1, 2});
  std::string json = R"({"state":"approved","sealed":"abc\u00e9\ud83d\ude00","n":1})";
  // Counts successful opens of both kinds. With two attempts in each of 3000 rounds there are 6000
  // in all, so the bound below asks for fewer than half to succeed.
  int opened = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string plain, error, appKey, bytes;
    std::string s = damage(sealed);
    opened += OpenSealedKey(s, priv, "r1", pin, code, plain, error);
    opened += OpenPanelKey(file.secret, damage(panelKey), context, appKey);
    // The results of this parser and the ones after it are ignored: damaged text may still be
    // valid, and the test only asks that each call returns.
    JsonStringField(damage(json), "sealed");
    Base64Decode(damage(sealed), bytes);
    QueryParam(damage("a=%41%4&b=c+d&address=x"), "address");
    // The fingerprint is taken only when the damaged PEM still parses, which also runs that code
    // on certificates with altered content.
    if (Certificate c = PemToCertificate(damage(pem))) CaFingerprint(c.get());
    std::string der = damage(crl);
    if (PCCRL_CONTEXT l = CertCreateCRLContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                               static_cast<DWORD>(der.size())))
      CertFreeCRLContext(l);
  }
  EXPECT_LT(opened, 3000) << "damage must mostly be refused";
  for (int i = 0; i < 200; ++i) {
    BridgeRequest request;
    // readFrom ends the input after the damaged bytes, so a cut body or a raised Content-Length
    // fails at the end of input and the rounds don't wait for the deadline.
    readFrom(damage("POST /v1/post?address=h HTTP/1.1\r\nHost: 127.0.0.1:1\r\nContent-Length: 4\r\n\r\nbody"), request);
  }
  WipeKey(priv);
}

}  // namespace
}  // namespace ulvo::bridge
