// Access by key: the covered keys, compare-then-write, hooks and data-bind
// notification, signed keys, colour channels, computed keys and casts.
#include "rive/core_schema.hpp"
#include "rive/data_bind/data_bind.hpp"
#include "rive/generated/all_types.hpp"
#include "rive/interfaces/interface_casts.hpp"
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

namespace {
using rive::CoreSchema;

// Counts what a bind targeting `key` on `object` was told.
struct Listener {
  rive::DataBind bind;
  // Key and target are set before bindToTarget, which hooks the bind onto the object's own list.
  // The bind has to carry both by then, as the key decides which writes it hears about.
  Listener(rive::Core& object, uint16_t key) {
    bind.propertyKey(key);
    bind.target(&object);
    bind.bindToTarget();
  }
  // Reads the dirt and clears it, so each answer covers just the time since the previous call.
  // After one effective write the first call gives true and a second gives false.
  bool notified() {
    const bool dirty = bind.dirt() != rive::ComponentDirt::None;
    bind.clearDirt();
    return dirty;
  }
};

// A grid placement whose column hook counts its calls.
struct CountingPlacement : rive::GridItemPlacement {
  int columnHooks = 0;
  void gridColumnChanged() override { columnHooks++; }
};

// Counts hook calls so that SizingBlockWrites can tell a skipped write from one that stored the
// same number.
struct CountingNodeStyle : rive::LayoutNodeStyle {
  int maxWidthHooks = 0;
  void maxWidthChanged() override { maxWidthHooks++; }
};

// The answer depends on the object's type as well as the key: 118 exists on a SolidColor but not
// on a LinearGradient, and 500 on a LayoutParticipant but not on a LayoutComponent.
TEST(PropertyAccess, ObjectHasProperty) {
  rive::SolidColor color;
  rive::LinearGradient gradient;
  rive::LayoutParticipant participant;
  rive::LayoutComponent layout;
  rive::Node node;
  struct Case {
    rive::Core* object;
    int key;
    bool has;
  } cases[] = {
      {&color, 118, true},        {&gradient, 118, false}, {&participant, 500, true}, {&layout, 500, false},
      {&node, 0, false},          {&node, 13, true},       {&node, 15, true},         {&node, 4, true},
      {&node, 1103, false},       {&gradient, 1103, true}, {&color, 37, true},        {&node, 99999, false},
      {&participant, 1057, true}, {&node, 1016, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CoreSchema::objectHasProperty(c.object, c.key), c.has) << c.object->typeKey() << "/" << c.key;
}

TEST(PropertyAccess, SettersCompareStoreHookAndNotify) {
  rive::Node node;
  Listener x(node, 13);
  CoreSchema::setDoubleProperty(&node, 13, 5.0f);
  EXPECT_EQ(node.x(), 5.0f);
  EXPECT_TRUE(x.notified());
  // The dirt from the first write was cleared by the check above, so a notification here could
  // come only from this second, equal write.
  CoreSchema::setDoubleProperty(&node, 13, 5.0f);
  EXPECT_FALSE(x.notified());
  // NaN never compares equal, so it is written and notified every time.
  CoreSchema::setDoubleProperty(&node, 13, NAN);
  EXPECT_TRUE(x.notified());
  CoreSchema::setDoubleProperty(&node, 13, NAN);
  EXPECT_TRUE(x.notified());
  // isnan is needed because an equality check against NAN fails even when NaN was stored.
  EXPECT_TRUE(std::isnan(CoreSchema::getDoubleProperty(&node, 13)));

  CoreSchema::setStringProperty(&node, 4, "name");
  EXPECT_EQ(CoreSchema::getStringProperty(&node, 4), "name");
  EXPECT_FALSE(x.notified());  // a bind hears only its own key

  rive::DataConverterStringTemplate converter;
  Listener start(converter, 485);
  // A fresh converter stays quiet when given "${", as setting a property to the value it already
  // holds does. "{{" differs and is reported.
  CoreSchema::setStringProperty(&converter, 485, "${");
  EXPECT_FALSE(start.notified());
  CoreSchema::setStringProperty(&converter, 485, "{{");
  EXPECT_TRUE(start.notified());

  rive::TextInput input;
  CoreSchema::setBoolProperty(&input, 1095, true);
  EXPECT_TRUE(CoreSchema::getBoolProperty(&input, 1095));
}

TEST(PropertyAccess, NarrowingAndUncoveredKeys) {
  rive::GridTrack track;
  // 257 is 0x101. The property keeps the low 8 bits, so 1 is stored; the value is neither clamped
  // to 255 nor refused.
  CoreSchema::setUintProperty(&track, 1061, 257);
  EXPECT_EQ(track.trackList(), 1);
  rive::Node node;
  Listener any(node, 13);
  // A setter of the wrong kind must do nothing at all: no conversion of 4 or true into x, and no
  // notification.
  CoreSchema::setUintProperty(&node, 13, 4);  // 13 is a double key
  CoreSchema::setBoolProperty(&node, 13, true);
  EXPECT_EQ(node.x(), 0.0f);
  EXPECT_FALSE(any.notified());
  // Getters of the wrong kind answer the empty value of their own return type: 0, false, an empty
  // string or 0.0.
  EXPECT_EQ(CoreSchema::getUintProperty(&node, 13), 0u);
  EXPECT_FALSE(CoreSchema::getBoolProperty(&node, 13));
  EXPECT_EQ(CoreSchema::getStringProperty(&node, 13), "");
  EXPECT_EQ(CoreSchema::getDoubleProperty(&node, 4), 0.0f);
}

TEST(PropertyAccess, SignedKeys) {
  CountingPlacement placement;
  Listener column(placement, 1047);
  // 1047 is a signed key, so the unsigned setter skips it: the column stays 0 and its bind hears
  // nothing.
  CoreSchema::setUintProperty(&placement, 1047, 5);
  EXPECT_EQ(placement.gridColumn(), 0);
  EXPECT_FALSE(column.notified());
  CoreSchema::setIntProperty(&placement, 1047, -3);
  EXPECT_EQ(placement.gridColumn(), -3);
  // Exactly one call: the signed write ran the hook, and the ignored unsigned write before it did
  // not.
  EXPECT_EQ(placement.columnHooks, 1);
  EXPECT_TRUE(column.notified());
  EXPECT_EQ(CoreSchema::getUintProperty(&placement, 1047), 0u);
  CoreSchema::setIntProperty(&placement, 1048, 0x12345);
  EXPECT_EQ(placement.gridRow(), 0x2345);  // low 16 bits
  rive::KeyFrameInt keyframe;
  // -70000 is below the 16-bit minimum of -32768, so this value shows that key 1068 is not
  // narrowed as 1048 is.
  CoreSchema::setIntProperty(&keyframe, 1068, -70000);
  EXPECT_EQ(keyframe.value(), -70000);
  CoreSchema::setIntProperty(&keyframe, 67, 3);  // not a signed key
  EXPECT_EQ(keyframe.frame(), 0u);
}

TEST(PropertyAccess, ColourChannels) {
  rive::SolidColor color;
  // Packed as alpha, red, green, blue from the high byte down: 0x80, 0x11, 0x22, 0x33.
  color.colorValue(0x80112233);
  Listener colour(color, 37), red(color, 118);
  // 300 is clamped to 255, so red goes from 0x11 to 0xFF. Cutting it to 8 bits would have given
  // 0x2C. The other three bytes must survive the write.
  CoreSchema::setUintProperty(&color, 118, 300);
  EXPECT_EQ(color.colorValue(), 0x80FF2233u);
  EXPECT_TRUE(colour.notified());
  EXPECT_FALSE(red.notified());  // the channel key is never notified
  // Red is already 255, so the packed colour comes out unchanged and the compare stops the
  // notification.
  CoreSchema::setUintProperty(&color, 118, 255);
  EXPECT_FALSE(colour.notified());
  const std::pair<int, uint32_t> channels[] = {{118, 0xFF}, {136, 0x22}, {210, 0x33}, {218, 0x80}};
  for (auto [key, value] : channels) EXPECT_EQ(CoreSchema::getUintProperty(&color, key), value) << key;

  rive::GradientStop stop;
  Listener stopColour(stop, 38);
  // Clearing alpha leaves the low 24 bits of a fresh stop, which are white. The notification goes
  // to key 38, the whole colour, although the write used the alpha key.
  CoreSchema::setUintProperty(&stop, 218, 0);
  EXPECT_EQ(stop.colorValue(), 0x00FFFFFFu);
  EXPECT_TRUE(stopColour.notified());

  rive::LinearGradient gradient;
  CoreSchema::setUintProperty(&gradient, 118, 10);  // no channels: nothing
  EXPECT_EQ(CoreSchema::getUintProperty(&gradient, 118), 0u);
}

TEST(PropertyAccess, SizingBlockWrites) {
  CountingNodeStyle style;
  Listener maxWidth(style, 500);
  // Without a sizing block maxWidth reads as 0, so writing 0 changes nothing. It must not create
  // the block, run the hook or notify.
  CoreSchema::setDoubleProperty(&style, 500, 0.0f);
  EXPECT_FALSE(style.hasSizingBlock());
  EXPECT_FALSE(maxWidth.notified());
  EXPECT_EQ(style.maxWidthHooks, 0);
  // The first differing value creates the block, stores 10 in it, then counts as one ordinary
  // change: one hook call and one notification.
  CoreSchema::setDoubleProperty(&style, 500, 10.0f);
  EXPECT_TRUE(style.hasSizingBlock());
  EXPECT_EQ(style.maxWidth(), 10.0f);
  EXPECT_EQ(style.maxWidthHooks, 1);
  EXPECT_TRUE(maxWidth.notified());
}

TEST(PropertyAccess, ComputedScrollKeys) {
  rive::ScrollConstraint scroll;
  Listener width(scroll, 1069);
  EXPECT_EQ(CoreSchema::getDoubleProperty(&scroll, 1069), 0.0f);
  CoreSchema::setDoubleProperty(&scroll, 1069, 0.0f);
  EXPECT_FALSE(width.notified());
  // The compare is against the computed value, 0 here. 3 differs and is therefore announced, yet
  // the next read computes 0 again.
  CoreSchema::setDoubleProperty(&scroll, 1069, 3.0f);
  EXPECT_TRUE(width.notified());
  EXPECT_EQ(CoreSchema::getDoubleProperty(&scroll, 1069), 0.0f);  // nothing stored
}

TEST(PropertyAccess, IdKeys) {
  // The question takes a key and no object, so the answer is the same for whatever type carries
  // the property.
  for (int key : {273, 414, 493, 1015, 5, 51, 149, 151}) EXPECT_TRUE(CoreSchema::isIdProperty(key)) << key;
  for (int key : {13, 468, 1018, 1047}) EXPECT_FALSE(CoreSchema::isIdProperty(key)) << key;
  rive::ScriptedTransition transition;
  CoreSchema::setIdProperty(&transition, 273, 7);
  EXPECT_EQ(transition.activeChildId(), 7u);
  CoreSchema::setIdProperty(&transition, 13, 7);  // x is not an id key
  EXPECT_EQ(transition.x(), 0.0f);
}

TEST(PropertyAccess, DyingTargetUnhooksItsBinds) {
  rive::DataBind bind;
  {
    rive::Node node;
    bind.propertyKey(13);
    bind.target(&node);
    bind.bindToTarget();
    // The node keeps its binds in a list of its own, so both sides hold pointers that have to be
    // cut when either one dies.
    EXPECT_EQ(node.firstDataBind(), &bind);
  }
  // The node died first. Its destruction has to clear the target, or the bind would be left
  // pointing at a dead object.
  EXPECT_EQ(bind.target(), nullptr);
  auto node = std::make_unique<rive::Node>();
  {
    rive::DataBind shortLived;
    shortLived.propertyKey(13);
    shortLived.target(node.get());
    shortLived.bindToTarget();
  }
  EXPECT_EQ(node->firstDataBind(), nullptr);
  // No expectation follows: the write passes by not reaching the destroyed bind. A stale list
  // entry would be followed here.
  CoreSchema::setDoubleProperty(node.get(), 13, 1.0f);
}

TEST(PropertyAccess, InterfaceCastsGoByExactType) {
  rive::TextStyleGlobal global;
  rive::TextStyle style;
  rive::TextStylePaint paint;
  rive::TextInput input;
  rive::Text text;
  rive::ScriptedInterpolator interpolator;
  rive::LayoutNodeStyle nodeStyle;
  EXPECT_NE(rive::asAdvancingComponent(&global), nullptr);
  // The base TextStyle is not a paint container while TextStylePaint is, so the cast must look at
  // the actual type and not at a shared base.
  EXPECT_EQ(rive::asShapePaintContainer(&style), nullptr);
  EXPECT_NE(rive::asShapePaintContainer(&paint), nullptr);
  EXPECT_EQ(rive::asHostDataContextConsumer(&input), nullptr);
  EXPECT_NE(rive::asHostDataContextConsumer(&text), nullptr);
  EXPECT_NE(rive::asScriptedObject(&interpolator), nullptr);
  EXPECT_EQ(rive::asAdvancingComponent(&nodeStyle), nullptr);
  EXPECT_NE(rive::asArtboardReferencer(&global), nullptr);
  // Null in gives null out, so callers may pass an object they have not checked.
  EXPECT_EQ(rive::asAdvancingComponent(nullptr), nullptr);
}
}  // namespace
