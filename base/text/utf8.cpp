/*
 * Converts between UTF-8, code points and wide strings, replacing what is ill-formed instead of
 * stopping. Decoding goes through readUtf8, which judges one sequence, and decodeUtf8, which
 * advances the caller's position; encoding goes through appendUtf8.
 */
#include "utf8.h"

namespace ulvo::text {

namespace {

constexpr bool isSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
// True where wide text is UTF-16, so code points from 0x10000 up need two units.
constexpr bool kWide16 = sizeof(wchar_t) == 2;

}  // namespace

void appendUtf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || isSurrogate(c)) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC gives E2 82 AC: the top 4 bits, then 6 and 6.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// `at` must lie inside the text.
Utf8Sequence readUtf8(std::string_view text, size_t at) {
  const unsigned char b = static_cast<unsigned char>(text[at]);
  if (b < 0x80) return {b, 1, true};
  // Zero for bytes that cannot start a sequence: continuations, C0, C1 and F5 up.
  const size_t need = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
  if (need == 0 || at + need > text.size()) return {kReplacement, 1, false};
  // Keeps the lead byte's payload: for three bytes the mask is 0x0F.
  char32_t c = b & (0xFF >> (need + 1));
  for (size_t k = 1; k < need; ++k) {
    const unsigned char cb = static_cast<unsigned char>(text[at + k]);
    if ((cb & 0xC0) != 0x80) return {kReplacement, k, false};
    c = (c << 6) | (cb & 0x3F);
  }
  // Smallest code point per length; anything below is overlong, as E0 80 AF for '/'.
  static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMinimum[need] || c > 0x10FFFF || isSurrogate(c)) return {kReplacement, need, false};
  return {c, need, true};
}

char32_t decodeUtf8(std::string_view text, size_t& at, bool* sawInvalid) {
  const Utf8Sequence s = readUtf8(text, at);
  if (!s.valid && sawInvalid) *sawInvalid = true;
  // After an error only one byte is skipped, whatever length was reported.
  at += s.valid ? s.length : 1;
  return s.c;
}

std::wstring utf8ToWide(std::string_view text, bool* sawInvalid) {
  std::wstring out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    char32_t c = decodeUtf8(text, at, sawInvalid);
    if (kWide16 && c >= 0x10000) {
      // 0x1F600 becomes D83D and DE00.
      out += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<wchar_t>(c);
    }
  }
  return out;
}

std::string wideToUtf8(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    char32_t c = static_cast<char32_t>(wide[i]);
    if (kWide16 && c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size()) {
      char32_t low = static_cast<char32_t>(wide[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    // An unpaired surrogate arrives here unchanged and is written as the replacement character.
    appendUtf8(out, c);
  }
  return out;
}

bool isValidUtf8(std::string_view text) {
  bool sawInvalid = false;
  for (size_t at = 0; at < text.size();) decodeUtf8(text, at, &sawInvalid);
  return !sawInvalid;
}

}  // namespace ulvo::text
