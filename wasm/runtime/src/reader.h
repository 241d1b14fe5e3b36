// A bounded reader of the WebAssembly binary format. Decoding errors throw
// LoadError, which the loader turns into its error text; nothing escapes it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace ulvo::wasm {

struct LoadError {
  std::string message;
};
[[noreturn]] inline void fail(std::string message) { throw LoadError{std::move(message)}; }

struct Reader {
  const uint8_t* p;
  const uint8_t* end;
  const char* endMessage = "unexpected end";
  const uint8_t* fileEnd = nullptr;  // a LEB128 number may be read past `end` to report its own fault first

  bool atEnd() const { return p >= end; }
  size_t left() const { return size_t(end - p); }
  uint8_t u8() {
    if (p >= end) fail(endMessage);
    return *p++;
  }
  const uint8_t* take(size_t n) {
    if (n > left()) fail(endMessage);
    const uint8_t* q = p;
    p += n;
    return q;
  }
  template <typename T, int Bits, bool Signed>
  T leb() {
    using U = std::make_unsigned_t<T>;
    U result = 0;
    int shift = 0;
    constexpr int maxBytes = (Bits + 6) / 7;
    const uint8_t* limit = fileEnd && fileEnd > end ? fileEnd : end;
    for (int i = 0;; ++i) {
      if (p >= limit) fail(endMessage);
      uint8_t b = *p++;
      if (i == maxBytes - 1) {
        if (b & 0x80) fail("integer representation too long");
        // The unused bits of the last byte must be zero (or a sign extension).
        int used = Bits - shift;
        if (used < 7) {
          uint8_t mask = uint8_t((0x7F >> used) << used);
          uint8_t expected = (Signed && ((b >> (used - 1)) & 1)) ? mask : 0;
          if ((b & mask) != expected) fail("integer too large");
        }
      }
      result |= U(b & 0x7F) << shift;
      shift += 7;
      if (!(b & 0x80)) {
        if (p > end) fail(endMessage);
        if (Signed && shift < Bits && (b & 0x40)) result |= ~U(0) << shift;
        return T(result);
      }
    }
  }
  uint32_t u32() { return leb<uint32_t, 32, false>(); }
  int32_t s32() { return leb<int32_t, 32, true>(); }
  int64_t s64() { return leb<int64_t, 64, true>(); }
  int64_t s33() { return leb<int64_t, 33, true>(); }
  uint64_t u64() { return leb<uint64_t, 64, false>(); }
  uint32_t fixed32() {
    uint32_t v;
    std::memcpy(&v, take(4), 4);
    return v;
  }
  uint64_t fixed64() {
    uint64_t v;
    std::memcpy(&v, take(8), 8);
    return v;
  }
};

}  // namespace ulvo::wasm
