// Blocks of rarely set properties: allocated by the reader or by a setter that
// writes a new value, never by a getter, copied by clones only when present.
#include "rive/core_schema.hpp"
#include "rive/data_bind/data_bind.hpp"
#include "rive/generated/all_types.hpp"
#include "rivwriter/riv_writer.hpp"
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <variant>

namespace {
using rive::Core;
using rive::CoreSchema;
using Value = std::variant<float, uint32_t, bool, std::string>;

// One table drives the two parameterized tests: a row's object is created from its type key and
// used through CoreSchema's keyed setters and getters, while a type-erased predicate tells whether
// the block behind the key exists. The first test writes the absent value before the new one,
// since an object that already has its block can no longer show that a call left it out. The
// second turns a row into file bytes, reads them into an object and clones it. The last test uses
// concrete types to check which properties share a block.
struct BlockCase {
  const char* name;
  int typeKey;
  uint16_t propertyKey;
  Value absent;  // what the key reads while the block is absent
  // Holds the same alternative as absent, because get() picks its getter from absent and the
  // result is compared with this. It must also differ in value, or the write that should allocate
  // would be an equal one.
  Value written;
  std::function<bool(const Core&)> hasBlock;
};

template <typename T>
std::function<bool(const Core&)> blockOf(bool (T::*has)() const) {
  // The cast is unchecked: T must be a base of the object that the row's type key creates, or the
  // call is undefined behaviour.
  return [has](const Core& object) { return (static_cast<const T&>(object).*has)(); };
}

// The alternative held by the value picks the setter, so one branch runs for each call.
void set(Core* object, uint16_t key, const Value& value) {
  if (auto* d = std::get_if<float>(&value)) CoreSchema::setDoubleProperty(object, key, *d);
  if (auto* u = std::get_if<uint32_t>(&value)) CoreSchema::setUintProperty(object, key, *u);
  if (auto* b = std::get_if<bool>(&value)) CoreSchema::setBoolProperty(object, key, *b);
  if (auto* s = std::get_if<std::string>(&value)) CoreSchema::setStringProperty(object, key, *s);
}

// Only the type of like matters, not its value. The result holds the same alternative, which lets
// EXPECT_EQ compare two variants by their contents.
Value get(const Core* object, uint16_t key, const Value& like) {
  if (std::holds_alternative<float>(like)) return CoreSchema::getDoubleProperty(object, key);
  if (std::holds_alternative<uint32_t>(like)) return CoreSchema::getUintProperty(object, key);
  if (std::holds_alternative<bool>(like)) return CoreSchema::getBoolProperty(object, key);
  return CoreSchema::getStringProperty(object, key);
}

// The bytes of one property record (key and value), as a file holds them.
std::vector<uint8_t> record(uint16_t key, const Value& value) {
  rivwriter::Writer w;
  // Whatever a new writer already holds is measured before the property is added and cut off at
  // the end, so the returned bytes start at the property key.
  const size_t header = w.bytes().size();
  if (auto* d = std::get_if<float>(&value)) w.doubleProp(key, *d);
  if (auto* u = std::get_if<uint32_t>(&value)) w.uintProp(key, *u);
  if (auto* b = std::get_if<bool>(&value)) w.boolProp(key, *b);
  if (auto* s = std::get_if<std::string>(&value)) w.stringProp(key, *s);
  return std::vector<uint8_t>(w.bytes().begin() + static_cast<long>(header), w.bytes().end());
}

const std::vector<BlockCase>& cases() {
  // Built on the first call, so the suite's registration gets a full table whenever it asks. The
  // literals choose the alternative and with it the schema call: 0u is a uint32_t, 0.0f a float,
  // false a bool.
  static const std::vector<BlockCase> table = {
      {"ComponentName", 2, 4, std::string(), std::string("node"), blockOf(&rive::ComponentBase::hasNameBlock)},
      {"SizingMaxWidth", 1057, 500, 0.0f, 12.0f, blockOf(&rive::LayoutSizingStyleBase::hasSizingBlock)},
      {"SizingHug", 1066, 451, false, true, blockOf(&rive::LayoutSizingStyleBase::hasSizingBlock)},
      {"BorderLeft", 420, 504, 0.0f, 3.0f, blockOf(&rive::LayoutComponentStyleBase::hasBorderBlock)},
      {"BorderUnits", 420, 612, 0u, 2u, blockOf(&rive::LayoutComponentStyleBase::hasBorderBlock)},
      {"PositionTop", 420, 518, 0.0f, -4.0f, blockOf(&rive::LayoutComponentStyleBase::hasPositionBlock)},
      {"PositionUnits", 420, 621, 0u, 1u, blockOf(&rive::LayoutComponentStyleBase::hasPositionBlock)},
      {"CornersLinked", 420, 639, false, true, blockOf(&rive::LayoutComponentStyleBase::hasCornerBlock)},
      {"CornerBottomRight", 420, 643, 0.0f, 8.0f, blockOf(&rive::LayoutComponentStyleBase::hasCornerBlock)},
      {"RectangleRadius", 7, 31, 0.0f, 5.0f, blockOf(&rive::RectangleBase::hasCornerRadiusBlock)},
      // 164 reads true while its block is absent.
      {"RectangleLink", 7, 164, true, false, blockOf(&rive::RectangleBase::hasCornerRadiusBlock)},
  };
  return table;
}

class StorageBlock : public testing::TestWithParam<BlockCase> {};

TEST_P(StorageBlock, GettersAndEqualWritesNeverAllocate) {
  const BlockCase& c = GetParam();
  std::unique_ptr<Core> object(CoreSchema::createObject(c.typeKey));
  ASSERT_NE(object, nullptr);
  EXPECT_FALSE(c.hasBlock(*object));
  EXPECT_EQ(get(object.get(), c.propertyKey, c.absent), c.absent);
  // Asked again because the getter has run in between: one that allocated a block of defaults
  // would still have returned the right value.
  EXPECT_FALSE(c.hasBlock(*object));

  // The bind is a probe for change notices. It is attached before both writes, so its dirt must
  // stay None after the equal write and differ from None after the real one.
  rive::DataBind bind;
  bind.propertyKey(c.propertyKey);
  bind.target(object.get());
  bind.bindToTarget();
  set(object.get(), c.propertyKey, c.absent);
  EXPECT_FALSE(c.hasBlock(*object));
  EXPECT_EQ(bind.dirt(), rive::ComponentDirt::None);

  set(object.get(), c.propertyKey, c.written);
  EXPECT_TRUE(c.hasBlock(*object));
  EXPECT_EQ(get(object.get(), c.propertyKey, c.absent), c.written);
  EXPECT_NE(bind.dirt(), rive::ComponentDirt::None);
  // Detached while both are alive: bind is declared after object and so is destroyed before it.
  object->removeDataBind(&bind);
}

TEST_P(StorageBlock, ReaderAllocatesAndClonesCopyOnlyPresentBlocks) {
  const BlockCase& c = GetParam();
  std::unique_ptr<Core> fresh(CoreSchema::createObject(c.typeKey));
  std::unique_ptr<Core> read(CoreSchema::createObject(c.typeKey));
  const auto bytes = record(c.propertyKey, c.written);
  rive::BinaryReader reader(rive::Span<const uint8_t>(bytes.data(), bytes.size()));
  // The key is consumed here and passed on by value, which leaves the reader at the start of the
  // property's value for deserialize(). Reaching the end afterwards shows that the value was read
  // whole.
  ASSERT_EQ(reader.readVarUint32(), c.propertyKey);
  ASSERT_TRUE(read->deserialize(c.propertyKey, reader));
  EXPECT_TRUE(reader.reachedEnd());
  EXPECT_TRUE(c.hasBlock(*read));
  EXPECT_EQ(get(read.get(), c.propertyKey, c.absent), c.written);

  // fresh still has its defaults, so its copy shows that cloning does not allocate a block on its
  // own.
  std::unique_ptr<Core> freshCopy(fresh->clone()), readCopy(read->clone());
  EXPECT_FALSE(c.hasBlock(*freshCopy));
  EXPECT_TRUE(c.hasBlock(*readCopy));
  EXPECT_EQ(get(readCopy.get(), c.propertyKey, c.absent), c.written);
  // The copy owns its own block.
  set(read.get(), c.propertyKey, c.absent);
  EXPECT_EQ(get(readCopy.get(), c.propertyKey, c.absent), c.written);
}

// Row names become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Blocks, StorageBlock, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

TEST(StorageBlockLayout, OneBlockHoldsItsWholeGroup) {
  rive::LayoutComponentStyle style;
  style.borderTop(1.0f);
  ASSERT_TRUE(style.hasBorderBlock());
  EXPECT_FALSE(style.hasPositionBlock());
  EXPECT_FALSE(style.hasCornerBlock());
  EXPECT_FALSE(style.hasSizingBlock());
  EXPECT_EQ(style.borderBlock()->borderTop, 1.0f);
  // Only the top border was set, yet the left units are readable in the same block and start at 0.
  EXPECT_EQ(style.borderBlock()->borderLeftUnitsValue, 0u);
  // Keys outside the groups stay in the object.
  style.flexBasis(2.0f);
  EXPECT_FALSE(style.hasPositionBlock());

  // Units are bytes: a wider value keeps its low bits.
  CoreSchema::setUintProperty(&style, 612, 258);
  // 258 is 0x102, whose low byte is 2; below, 0x103 leaves 3.
  EXPECT_EQ(style.borderBottomUnitsValue(), 2u);
  CoreSchema::setUintProperty(&style, 598, 0x103);
  EXPECT_EQ(CoreSchema::getUintProperty(&style, 598), 3u);

  rive::Rectangle rectangle;
  rectangle.cornerRadiusBR(2.0f);
  ASSERT_TRUE(rectangle.hasCornerRadiusBlock());
  // Setting one radius allocates the block that also holds the link flag. The flag must start at
  // true, as it read without a block, or setting a radius would unlink the corners as a side
  // effect.
  EXPECT_TRUE(rectangle.linkCornerRadius());
  EXPECT_TRUE(rectangle.cornerRadiusBlock()->linkCornerRadius);
}
}  // namespace
