/*
 * Unpacks a shader bundle into byte ranges that are looked up by key. Decoding splits off the
 * signature, checks it and keeps the body; parsing then records where entries and binding sections
 * lie in that body. While the asset is gated, parsing is held back and lookups return empty spans.
 * A message about this waits until the import has finished.
 */
#include "rive/assets/shader_asset.hpp"

#include "rive/assets/asset_signature.hpp"

#include <cstdio>

namespace rive {
namespace {
// Reads little-endian fields, refusing to pass the end.
struct Cursor {
  Span<const uint8_t> bytes;
  size_t at = 0;

  // The subtraction cannot wrap as long as each read follows a has that covers it, which keeps at
  // within the size.
  bool has(size_t count) const { return count <= bytes.size() - at; }
  uint32_t read(int width) {
    uint32_t value = 0;
    for (int i = 0; i < width; ++i) value |= uint32_t(bytes[at + i]) << (8 * i);
    at += width;
    return value;
  }
};
}  // namespace

bool ShaderAsset::decode(Span<const uint8_t> contents, Factory* /*factory*/) {
  const size_t bodyAt = assetBodyOffset(contents);
  if (contents.size() < bodyAt) return false;
  // An offset above 1 means a signature is present; the signed message is everything after it.
  m_verified = bodyAt > 1 && verifyAssetSignature(contents.subset(1, kAssetSignatureBytes),
                                                  contents.subset(bodyAt, contents.size() - bodyAt));
  m_reported = false;
  m_body.assign(contents.begin() + bodyAt, contents.end());
  m_parsed = false;
  bool result = true;
  if (!gated()) result = m_parsed = parseBundle();
  if (m_importFinished) reportUnverified();
  return result;
}

bool ShaderAsset::parseBundle() {
  // An invalid bundle keeps nothing of what was read before the fault.
  auto fail = [this] {
    m_entries.clear();
    m_bindingTable.clear();
    m_perEntryBindings = {};
    return false;
  };
  // Called for its clearing alone, so a second parse does not add to the first one's results.
  fail();
  Cursor in{Span<const uint8_t>(m_body)};
  if (!in.has(8) || in.read(4) != kMagic || in.read(2) != kVersion) return fail();
  const uint32_t entryCount = in.read(1);
  const uint32_t sectionCount = in.read(1);
  // An entry takes 9 bytes: key 1, offset 4, length 4.
  if (!in.has(9 * size_t(entryCount))) return fail();
  for (uint32_t i = 0; i < entryCount; ++i) {
    const uint8_t key = static_cast<uint8_t>(in.read(1));
    const uint32_t offset = in.read(4);
    m_entries[key] = Place{offset, in.read(4)};  // a later entry of the key wins
  }
  for (uint32_t i = 0; i < sectionCount; ++i) {
    if (!in.has(3)) return fail();
    const uint32_t type = in.read(1);
    const uint32_t length = in.read(2);
    if (!in.has(length)) return fail();
    const size_t payload = in.at;
    if (type == 1 && length >= 1) {
      const size_t count = m_body[payload];
      // A table of 2 records needs 4 * 2 + 1 = 9 bytes; a shorter section is passed over without
      // failing the bundle, as are unknown types.
      if (length >= 4 * count + 1)
        for (size_t r = 0; r < count; ++r) {
          const uint8_t* record = &m_body[payload + 1 + 4 * r];
          m_bindingTable.push_back({record[0], record[1], record[2], record[3]});
        }
    } else if (type == 2 && length >= 1) {
      m_perEntryBindings = Place{static_cast<uint32_t>(payload), length};
    }
    in.at += length;
  }
  // Entry offsets count from the data area, which follows the last section.
  const uint64_t dataStart = in.at;
  for (auto& [key, place] : m_entries) {
    const uint64_t offset = dataStart + place.offset;
    // Comparing with the remaining room avoids an overflowing sum. With 100 bytes and an offset of
    // 90, a length of 10 fits and 11 fails.
    if (offset > m_body.size() || place.length > m_body.size() - offset) return fail();
    place.offset = static_cast<uint32_t>(offset);
  }
  return true;
}

bool ShaderAsset::ensureParsed() {
  // True here does not imply parsed entries: a gated asset returns early and findEntry still gives
  // nothing.
  if (m_parsed || gated()) return true;
  return m_parsed = parseBundle();
}

void ShaderAsset::finishImport() {
  m_importFinished = true;
  reportUnverified();
}

void ShaderAsset::reportUnverified() {
  // Reports at most once per decode, which resets m_reported.
  if (m_parsed || m_reported || m_body.empty() || !gated()) return;
  m_reported = true;
  fprintf(stderr, "Shader '%s' is unavailable: its signature did not verify.\n", name().c_str());
}

// The span points into m_body, so the next decode invalidates it.
Span<const uint8_t> ShaderAsset::findEntry(uint8_t key) const {
  if (!m_parsed) return {};
  auto it = m_entries.find(key);
  if (it == m_entries.end()) return {};
  return Span<const uint8_t>(m_body.data() + it->second.offset, it->second.length);
}

Span<const uint8_t> ShaderAsset::perEntryBindings() const {
  if (!m_parsed || m_perEntryBindings.length == 0) return {};
  return Span<const uint8_t>(m_body.data() + m_perEntryBindings.offset, m_perEntryBindings.length);
}
}  // namespace rive
