// SHA-256 (FIPS 180-4) for template, side-file and picture digests and the
// values digest; written as 64 lowercase hexadecimal digits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ulvo::adobe {

class Sha256 {
 public:
  Sha256();
  void update(const void* data, size_t size);
  void update(std::string_view text) { update(text.data(), text.size()); }
  std::array<uint8_t, 32> final();
  std::string hex();  // final(), as hex

 private:
  void block(const uint8_t* p);
  uint32_t h_[8];
  uint8_t buffer_[64];
  size_t fill_ = 0;
  uint64_t total_ = 0;
};

std::string Sha256Hex(const void* data, size_t size);
inline std::string Sha256Hex(std::string_view text) { return Sha256Hex(text.data(), text.size()); }

}  // namespace ulvo::adobe
