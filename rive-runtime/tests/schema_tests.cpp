// The schema's rules: field types, owners, parents, the type test, the
// factory, construction defaults and the reading of added keys.
#include "rive/core_schema.hpp"
#include "rive/generated/all_types.hpp"
#include "rivwriter/riv_writer.hpp"
#include <gtest/gtest.h>
#include <memory>

namespace {
using rive::CoreSchema;

TEST(Schema, TypeDerivesFrom) {
  struct Case {
    uint16_t type, base;
    bool derives;
  };
  // The relation is strict: 1101 derives from 1100 and from 11, but not from 1101 itself. Key 0
  // and the largest 16-bit key, 65535, must answer false instead of matching anything in the
  // table.
  const Case cases[] = {
      {1101, 1100, true}, {1101, 11, true},  {1101, 1101, false}, {529, 971, true},   {529, 103, true},
      {970, 529, false},  {420, 1056, true}, {1066, 1056, true},  {1066, 1057, true}, {1058, 1056, false},
      {573, 1100, true},  {137, 1100, true}, {1089, 22, true},    {17, 22, true},     {110, 603, true},
      {110, 13, true},    {1102, 10, false}, {0, 0, false},       {0, 10, false},     {65535, 10, false},
      {2, 10, true},      {10, 0, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CoreSchema::typeDerivesFrom(c.type, c.base), c.derives) << c.type << " from " << c.base;
}

TEST(Schema, TypeTestComparesTheKeyFirst) {
  std::unique_ptr<rive::Core> global(CoreSchema::createObject(1101));
  ASSERT_TRUE(global);
  // typeDerivesFrom(1101, 1101) is false, so this holds only because isTypeOf also compares the
  // key for equality.
  EXPECT_TRUE(global->isTypeOf(1101));
  EXPECT_TRUE(global->is<rive::TextStyleReference>());
  EXPECT_FALSE(global->is<rive::TextStyle>());
}

TEST(Schema, FieldAndOwnerTables) {
  // A result of -1 means no field type, and it is also what 0 and negative keys give. It must stay
  // distinct from 0, which is a real type here, as for 1047 and 118.
  const std::pair<int, int> fieldTypes[] = {{1107, 2}, {1108, -1}, {3, -1},   {0, -1},   {-5, -1},
                                            {1047, 0}, {1095, 4},  {4, 1},    {37, 3},   {212, 1},
                                            {118, 0},  {395, -1},  {1069, 2}, {1034, -1}};
  for (auto [key, type] : fieldTypes) EXPECT_EQ(CoreSchema::propertyFieldType(key), type) << key;
  // Here 0 means no owner, as 99999 shows. Neither table can stand in for the other: 118 has field
  // type 0 but no owner, while 395 has owner 128 but field type -1.
  const std::pair<int, int> owners[] = {{1103, 22}, {1069, 521},  {118, 0}, {500, 1056}, {926, 971}, {212, 0},
                                        {395, 128}, {1068, 1067}, {5, 10},  {99999, 0},  {1016, 501}};
  for (auto [key, owner] : owners) EXPECT_EQ(CoreSchema::propertyOwnerType(key), owner) << key;
}

TEST(Schema, FactoryMakesConcreteTypesOnly) {
  // Base types such as 1100, from which 1101 derives, give null, and so do values outside the
  // 16-bit range, 65536 and -1.
  for (int key : {156, 971, 1056, 1100, 1102, 0, -1, 10, 11, 65536})
    EXPECT_EQ(CoreSchema::createObject(key), nullptr) << key;
  for (int key : {110,  155,  157,  176,  177,  970,  972,  973,  974,  1034, 1035, 1037, 1038, 1039, 1043,
                  1044, 1057, 1058, 1066, 1067, 1068, 1069, 1071, 1089, 1101, 1,    2,    3,    23,   529}) {
    std::unique_ptr<rive::Core> object(CoreSchema::createObject(key));
    ASSERT_TRUE(object) << key;
    EXPECT_EQ(object->typeKey(), key);
    // createObject and clone return raw pointers that the caller must own, hence the unique_ptr.
    // The copy is made through a Core pointer, so its key shows that the concrete type survived.
    std::unique_ptr<rive::Core> copy(object->clone());
    ASSERT_TRUE(copy) << key;
    EXPECT_EQ(copy->typeKey(), key);
  }
}

// A record need not carry each key of its type, and what it leaves out stays at its construction
// value. A changed default would therefore change how existing files read.
TEST(Schema, ConstructionDefaults) {
  rive::AngularGradient gradient;
  EXPECT_EQ(gradient.gradientScaleX(), 1.0f);
  EXPECT_EQ(gradient.gradientScaleY(), 1.0f);
  EXPECT_EQ(gradient.gradientTranslationX(), 0.0f);
  EXPECT_EQ(gradient.gradientTranslationY(), 0.0f);
  EXPECT_EQ(gradient.gradientRotation(), 0.0f);
  rive::GridItemPlacement placement;
  EXPECT_EQ(placement.gridColumnSpan(), 1);
  EXPECT_EQ(placement.gridRowSpan(), 1);
  rive::DataConverterStringTemplate converter;
  EXPECT_EQ(converter.startDelimiter(), "${");
  EXPECT_EQ(converter.endDelimiter(), "}");
  rive::ScriptedTransition transition;
  // Id defaults are not uniform: this one starts with all 32 bits set, while activeChildId starts
  // at 0.
  EXPECT_EQ(transition.itemSourceId(), 0xFFFFFFFFu);
  EXPECT_EQ(transition.activeChildId(), 0u);
  rive::GamepadInput gamepad;
  EXPECT_EQ(gamepad.buttonEdges(), 1u);
  rive::LayoutNodeStyle style;
  EXPECT_EQ(style.widthUnitsValue(), 1);
  EXPECT_EQ(style.justifySelf(), 6);
  EXPECT_EQ(style.fillWidthFactor(), 1.0f);
  rive::LayoutComponentStyle componentStyle;
  EXPECT_EQ(componentStyle.justifyItems(), 7);
  rive::TextStyleGlobal global;
  EXPECT_EQ(global.artboardId(), 0xFFFFFFFFu);
  rive::ScriptedInterpolator interpolator;
  EXPECT_EQ(interpolator.scriptAssetIndex(), 0xFFFFFFFFu);
  rive::SolidColor color;
  EXPECT_EQ(color.colorValue(), 0xFF747474u);
}

// Reads one object record (after its type key) into `object`.
void readRecord(rive::Core& object, const std::vector<uint8_t>& props) {
  rive::BinaryReader reader(rive::Span<const uint8_t>(props.data(), props.size()));
  while (true) {
    const uint16_t key = static_cast<uint16_t>(reader.readVarUint32());
    // Key 0 closes a record. The overflow test ends the loop when the bytes run out before that
    // key arrives.
    if (key == 0 || reader.didOverflow()) break;
    // A gtest ASSERT returns from this helper only, so after a refused key the calling test goes
    // on with a partly read object.
    ASSERT_TRUE(object.deserialize(key, reader)) << key;
  }
}

std::vector<uint8_t> recordBody(rivwriter::Writer& w) {
  // A new writer already holds the file header, so its size tells how many leading bytes to drop
  // from w.
  const size_t headerSize = rivwriter::Writer().bytes().size();
  return std::vector<uint8_t>(w.bytes().begin() + static_cast<long>(headerSize), w.bytes().end());
}

TEST(Schema, ReadsAddedKeys) {
  rive::GridItemPlacement placement;
  rivwriter::Writer w;
  // The first two keys hold zigzag values: 3 is odd and reads as -2, 4 is even and reads as 2. The
  // span is cut to 16 bits, so 70000 - 65536 leaves 4464.
  w.uintProp(1047, 3).uintProp(1048, 4).uintProp(1049, 70000).end();
  readRecord(placement, recordBody(w));
  EXPECT_EQ(placement.gridColumn(), -2);
  EXPECT_EQ(placement.gridRow(), 2);
  EXPECT_EQ(placement.gridColumnSpan(), 70000 & 0xFFFF);  // keeps the low bits

  rive::GridTrack track;
  rivwriter::Writer t;
  t.uintProp(1061, 300).doubleProp(1063, 2.5f).end();
  readRecord(track, recordBody(t));
  // The field keeps one byte: 300 - 256 = 44.
  EXPECT_EQ(track.trackList(), 44);
  EXPECT_EQ(track.trackSize(), 2.5f);

  rive::KeyFrameInt keyframe;
  rivwriter::Writer k;
  // In zigzag form -123456 is written as 246911 and must come back with its sign.
  k.zigzagProp(1068, -123456).uintProp(67, 12).end();
  readRecord(keyframe, recordBody(k));
  EXPECT_EQ(keyframe.value(), -123456);
  EXPECT_EQ(keyframe.frame(), 12u);

  rive::TextInput input;
  rivwriter::Writer b;
  // A byte of 1 reads as true but 2 reads as false, so a nonzero byte is not enough.
  b.byteProp(1095, 2).byteProp(1099, 1).end();
  readRecord(input, recordBody(b));
  EXPECT_FALSE(input.obscured());
  EXPECT_TRUE(input.selectAllOnFocus());

  rive::ScriptAsset script;
  rivwriter::Writer s;
  s.stringProp(926, "folder").stringProp(203, "main").end();
  readRecord(script, recordBody(s));
  EXPECT_EQ(script.assetFolder(), "folder");
  EXPECT_EQ(script.name(), "main");
}

TEST(Schema, DeserializersRefuseKeysOfOtherTypes) {
  rive::GamepadInput gamepad;
  rivwriter::Writer w;
  w.uintProp(4, 1).end();
  const auto body = recordBody(w);
  rive::BinaryReader reader(rive::Span<const uint8_t>(body.data(), body.size()));
  // deserialize gets the key as an argument and expects the reader to stand at the value, so the
  // key is read off first.
  reader.readVarUint32();
  EXPECT_FALSE(gamepad.deserialize(4, reader));
  rive::ScrollConstraint scroll;
  EXPECT_FALSE(scroll.deserialize(1069, reader));
  EXPECT_FALSE(scroll.deserialize(1070, reader));
}

// A focus condition is read with its operation only: the input id that other
// transition conditions carry is not a key of its records.
TEST(Schema, FocusConditionReadsItsOperationOnly) {
  rivwriter::Writer w;
  w.uintProp(155, 3).uintProp(650, 2).end();
  const auto body = recordBody(w);
  rive::BinaryReader reader(rive::Span<const uint8_t>(body.data(), body.size()));
  rive::TransitionFocusCondition focus;
  rive::TransitionViewModelCondition plain;
  // The stream is 155, 3, 650, 2, 0. focus must refuse 155 without consuming its value, because
  // plain then reads the 3 from the same reader and the next read has to find key 650.
  ASSERT_EQ(reader.readVarUint32(), 155u);
  EXPECT_FALSE(focus.deserialize(155, reader));
  EXPECT_TRUE(plain.deserialize(155, reader)) << "the view-model condition itself still reads it";
  ASSERT_EQ(reader.readVarUint32(), 650u);
  EXPECT_TRUE(focus.deserialize(650, reader));
  EXPECT_EQ(focus.opValue(), 2u);
}

TEST(Schema, SizingBlockIsAllocatedOnlyWhenRead) {
  rive::LayoutNodeStyle plain;
  rivwriter::Writer w;
  w.doubleProp(1057, 2.0f).end();
  readRecord(plain, recordBody(w));
  EXPECT_FALSE(plain.hasSizingBlock());
  EXPECT_EQ(plain.maxWidth(), 0.0f);
  // Asked again because the maxWidth getter ran in between: without a block it gives 0, and it
  // must not create one.
  EXPECT_FALSE(plain.hasSizingBlock());

  rive::LayoutNodeStyle sized;
  rivwriter::Writer s;
  // A float, a small integer and a flag all belong to the one sizing block, so reading them must
  // leave it allocated.
  s.doubleProp(500, 40.0f).uintProp(627, 2).byteProp(451, 1).end();
  readRecord(sized, recordBody(s));
  ASSERT_TRUE(sized.hasSizingBlock());
  EXPECT_EQ(sized.maxWidth(), 40.0f);
  EXPECT_EQ(sized.minWidthUnitsValue(), 2);
  EXPECT_TRUE(sized.hugWithoutMaximum());

  // Cloning keeps both states: a style without a block stays without one, and an allocated block's
  // values carry over.
  std::unique_ptr<rive::Core> plainCopy(plain.clone()), sizedCopy(sized.clone());
  EXPECT_FALSE(static_cast<rive::LayoutNodeStyle*>(plainCopy.get())->hasSizingBlock());
  EXPECT_EQ(static_cast<rive::LayoutNodeStyle*>(sizedCopy.get())->maxWidth(), 40.0f);
}
}  // namespace
