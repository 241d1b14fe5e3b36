// The 64-bit FNV-1a hash. The basis is a parameter so that a caller can chain
// two passes or seed a second, independent hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ulvo::text {

constexpr uint64_t kFnv1aBasis = 0xCBF29CE484222325ull;
constexpr uint64_t kFnv1aPrime = 0x100000001B3ull;

constexpr uint64_t fnv1a64(const uint8_t* bytes, size_t size, uint64_t basis = kFnv1aBasis) {
  uint64_t h = basis;
  for (size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * kFnv1aPrime;
  return h;
}

constexpr uint64_t fnv1a64(std::string_view text, uint64_t basis = kFnv1aBasis) {
  uint64_t h = basis;
  for (unsigned char c : text) h = (h ^ c) * kFnv1aPrime;
  return h;
}

}  // namespace ulvo::text
