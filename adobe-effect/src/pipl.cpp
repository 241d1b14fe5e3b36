/*
 * Builds the registration resource in memory: a short header followed by tagged properties, each
 * with a key, a length and data padded to four bytes. Small helpers encode numbers and strings,
 * and PiplBytes appends the properties in order.
 */
#include "pipl.h"

#include <algorithm>
#include <string>

namespace ulvo::adobe {

const char kSupportUrl[] = "https://ulvo.example/support";

namespace {

constexpr uint32_t code(const char (&c)[5]) {
  // Packs the first character into the highest byte; put32 then writes the lowest byte first, so
  // "8BIM" appears as "MIB8" in the output.
  return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 | uint8_t(c[3]);
}

void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// The data is padded with zeros to a multiple of 4; the length counts the padding,
// as the resource compiler's template aligns before the property's end.
void property(std::vector<uint8_t>& out, const char (&key)[5], std::vector<uint8_t> data) {
  while (data.size() % 4) data.push_back(0);
  put32(out, code("8BIM"));
  put32(out, code(key));
  put32(out, 0);
  put32(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
}

std::vector<uint8_t> pascal(const std::string& s) {
  std::vector<uint8_t> d(s.size() + 1);
  // The length prefix is one byte, so a string may have at most 255 bytes. "Ulvo" gives 5 bytes,
  // which property pads to 8.
  d[0] = static_cast<uint8_t>(s.size());
  std::copy(s.begin(), s.end(), d.begin() + 1);
  return d;
}

std::vector<uint8_t> word32(uint32_t v) {
  std::vector<uint8_t> d;
  put32(d, v);
  return d;
}

}  // namespace

std::vector<uint8_t> PiplBytes() {
  std::vector<uint8_t> out;
  put16(out, 1);
  put32(out, 0);
  // Number of properties that follow; it must change whenever a property call below is added or
  // removed.
  put32(out, 13);
  property(out, "kind", word32(code("eFKT")));
  property(out, "name", pascal("Ulvo Graphic"));
  property(out, "catg", pascal("Ulvo"));
  std::string entry = "EffectMain";
  // The extra byte is the terminating zero: 11 bytes, padded to 12.
  property(out, "8664", std::vector<uint8_t>(entry.c_str(), entry.c_str() + entry.size() + 1));
  property(out, "ePVR", {2, 0, 0, 0});
  std::vector<uint8_t> spec;
  put16(spec, 13);
  put16(spec, 29);
  property(out, "eSVR", spec);
  property(out, "eVER", word32(kEffectVersion));
  property(out, "eINF", {0, 0});
  property(out, "eGLO", word32(kOutFlags));
  property(out, "eGL2", word32(kOutFlags2));
  property(out, "eMNA", pascal("ULVO Ulvo Graphic"));
  property(out, "aeFL", word32(0));
  property(out, "eURL", pascal(kSupportUrl));
  return out;
}

}  // namespace ulvo::adobe
