// Hexadecimal digits: the value of one digit, and bytes as lowercase hex text.
#pragma once

#include <string>
#include <string_view>

namespace ulvo::text {

// 0..15 for 0-9, a-f and A-F; -1 for anything else.
constexpr int hexDigitValue(char c) {
  return c >= '0' && c <= '9'   ? c - '0'
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                : -1;
}

// Two digits a byte, from "0123456789abcdef".
inline std::string hexLower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace ulvo::text
