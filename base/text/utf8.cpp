#include "utf8.h"

namespace ulvo::text {

namespace {

constexpr bool isSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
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

char32_t decodeUtf8(std::string_view text, size_t& at, bool* sawInvalid) {
  unsigned char b = static_cast<unsigned char>(text[at]);
  int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
  if (extra == 0) {
    ++at;
    return b;
  }
  bool ok = extra > 0 && at + static_cast<size_t>(extra) < text.size();
  char32_t c = extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; ok && k <= extra; ++k) {
    unsigned char cb = static_cast<unsigned char>(text[at + k]);
    if ((cb & 0xC0) != 0x80) ok = false;
    c = (c << 6) | (cb & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are ill-formed.
  static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
  if (ok && (c < kMinimum[extra] || c > 0x10FFFF || isSurrogate(c))) ok = false;
  if (!ok) {
    if (sawInvalid) *sawInvalid = true;
    ++at;
    return kReplacement;
  }
  at += 1 + static_cast<size_t>(extra);
  return c;
}

std::wstring utf8ToWide(std::string_view text, bool* sawInvalid) {
  std::wstring out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    char32_t c = decodeUtf8(text, at, sawInvalid);
    if (kWide16 && c >= 0x10000) {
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
