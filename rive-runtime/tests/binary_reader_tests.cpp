// The reader's primitives and its overflow flag.
#include "rive/core/binary_reader.hpp"
#include "rive/core/field_types.hpp"
#include <gtest/gtest.h>
#include <memory>

namespace {
// Owns its bytes, so a reader made from a braced list stays valid.
struct OwnedReader : rive::BinaryReader {
  // Takes ownership of the vector. The base class is built before storage, so the span has to come
  // from the pointer passed in. The vector lives on the heap, so moving the reader leaves the span
  // valid.
  explicit OwnedReader(std::vector<uint8_t>* bytes)
      : rive::BinaryReader(rive::Span<const uint8_t>(bytes->data(), bytes->size())), storage(bytes) {}
  std::unique_ptr<std::vector<uint8_t>> storage;
};

OwnedReader readerOf(std::vector<uint8_t> bytes) { return OwnedReader(new std::vector<uint8_t>(std::move(bytes))); }

// A failed read is expected to return 0 as well as set the flag.
struct VarCase {
  std::vector<uint8_t> bytes;
  uint64_t value;
  bool overflow;
};

TEST(BinaryReader, VarUint64) {
  // Each byte carries seven bits, lowest first, and its top bit says that another follows: 0x80,
  // 0x01 is 0 + (1 << 7) = 128. Nine bytes fill 63 bits, so the tenth may only add one more.
  const VarCase cases[] = {
      {{0x00}, 0, false},
      {{0x7F}, 127, false},
      {{0x80, 0x01}, 128, false},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 0xFFFFFFFFull, false},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, ~0ull, false},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}, 0, true},  // past 64 bits
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, 0, true},
      {{0x80}, 0, true},  // truncated
      {{}, 0, true},
  };
  for (const auto& c : cases) {
    auto reader = readerOf(c.bytes);
    EXPECT_EQ(reader.readVarUint64(), c.value);
    EXPECT_EQ(reader.didOverflow(), c.overflow);
  }
}

TEST(BinaryReader, Uint32AndZigZag) {
  // A valid 64-bit number, but one too large for a 32-bit field, so it becomes 0 with the flag set
  // instead of being cut down.
  auto wide = readerOf({0x80, 0x80, 0x80, 0x80, 0x10});  // 2^32
  EXPECT_EQ(rive::CoreUintType::deserialize(wide), 0u);
  EXPECT_TRUE(wide.didOverflow());

  // Even codes are n / 2 and odd ones -(n + 1) / 2, so 3 gives -2.
  const std::pair<uint8_t, int32_t> zigzag[] = {{0, 0}, {1, -1}, {2, 1}, {3, -2}, {4, 2}};
  for (auto [encoded, decoded] : zigzag) {
    auto reader = readerOf({encoded});
    EXPECT_EQ(reader.readZigZagInt(), decoded);
  }
  // Half of 0xFFFFFFFE is the largest int32.
  auto big = readerOf({0xFE, 0xFF, 0xFF, 0xFF, 0x0F});  // 0xFFFFFFFE
  EXPECT_EQ(big.readZigZagInt(), 2147483647);
  auto wideZigZag = readerOf({0x80, 0x80, 0x80, 0x80, 0x10});
  EXPECT_EQ(wideZigZag.readZigZagInt(), 0);
  EXPECT_TRUE(wideZigZag.didOverflow());
}

TEST(BinaryReader, FixedWidthValues) {
  // Values are little-endian: the first four bytes are 0x3FC00000, which is 1.5f, the next four
  // the colour, and the last two the bools.
  auto reader = readerOf({0x00, 0x00, 0xC0, 0x3F, 0x78, 0x56, 0x34, 0x12, 0x01, 0x02});
  EXPECT_EQ(reader.readFloat32(), 1.5f);
  EXPECT_EQ(rive::CoreColorType::deserialize(reader), 0x12345678u);
  EXPECT_TRUE(rive::CoreBoolType::deserialize(reader));
  EXPECT_FALSE(rive::CoreBoolType::deserialize(reader));  // 0x02 is not true
  EXPECT_TRUE(reader.reachedEnd());
  EXPECT_FALSE(reader.didOverflow());

  // One byte short: the read gives 0 and moves to the end, so no partial value gets out.
  auto shortFloat = readerOf({0x00, 0x00, 0xC0});
  EXPECT_EQ(shortFloat.readFloat32(), 0.0f);
  EXPECT_TRUE(shortFloat.didOverflow());
  EXPECT_TRUE(shortFloat.reachedEnd());
}

TEST(BinaryReader, StringsAndBytesCheckTheirLength) {
  auto ok = readerOf({3, 'a', 'b', 'c', 2, 9, 8});
  EXPECT_EQ(ok.readString(), "abc");
  EXPECT_EQ(ok.readBytes(), (std::vector<uint8_t>{9, 8}));
  EXPECT_FALSE(ok.didOverflow());

  // The prefix promises four bytes and two remain; the result is empty, not the part that is
  // there.
  auto tooLong = readerOf({4, 'a', 'b'});
  EXPECT_EQ(tooLong.readString(), "");
  EXPECT_TRUE(tooLong.didOverflow());

  // A length near 2^64 must not wrap the bounds check.
  auto huge = readerOf({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 'x'});
  // Position 10 plus a length of 2^64 - 1 would wrap to 9, which looks as if it fits in 11 bytes.
  EXPECT_TRUE(huge.readBytes().empty());
  EXPECT_TRUE(huge.didOverflow());
}

TEST(BinaryReader, OverflowIsSticky) {
  // Read on their own these bytes would give 5 * 128 = 640, so the zeros below come from the
  // earlier failure and not from the data.
  auto reader = readerOf({0x80, 0x05});
  reader.readFloat32();
  ASSERT_TRUE(reader.didOverflow());
  EXPECT_EQ(reader.readVarUint64(), 0u);
  EXPECT_EQ(reader.readByte(), 0u);
}
}  // namespace
