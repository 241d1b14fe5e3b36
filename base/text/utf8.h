// UTF-8 encoding and decoding, and UTF-8 <-> wide text. Wide text is UTF-16 where
// wchar_t has 16 bits (Windows) and UTF-32 where it has 32 (here). Ill-formed input
// (overlong forms, surrogates, truncated sequences, lone surrogates in wide text)
// becomes U+FFFD, one replacement per bad byte or unit, as MultiByteToWideChar does.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ulvo::text {

constexpr char32_t kReplacement = 0xFFFD;

// Appends one code point; surrogates and values past U+10FFFF append U+FFFD.
void appendUtf8(std::string& out, char32_t c);

// The sequence that starts at text[at]: its code point (U+FFFD when ill-formed)
// and its length. An ill-formed sequence spans its lead byte and the continuation
// bytes it has before the first that does not fit, or all of them when the value
// is overlong, a surrogate or past U+10FFFF; a byte that cannot lead spans one.
struct Utf8Sequence {
  char32_t c;
  size_t length;
  bool valid;
};
Utf8Sequence readUtf8(std::string_view text, size_t at);

// Decodes the code point at text[at], advancing at past it. An ill-formed
// sequence gives U+FFFD, advances by one byte and sets *sawInvalid when given.
char32_t decodeUtf8(std::string_view text, size_t& at, bool* sawInvalid = nullptr);

std::wstring utf8ToWide(std::string_view text, bool* sawInvalid = nullptr);
std::string wideToUtf8(std::wstring_view wide);
bool isValidUtf8(std::string_view text);

}  // namespace ulvo::text
