// Nested artboards: drawn instances, bounded nesting and the leaf's fit.
#include "draw_support.hpp"
#include "rive/animation/state_machine_instance.hpp"
#include "rive/layout/component_origin.hpp"
#include "rive/layout_component.hpp"
#include "rive/nested_artboard_layout.hpp"
#include "rive/nested_artboard_leaf.hpp"
#include "rive/generated/all_types.hpp"
#include "rive/viewmodel/view_model.hpp"
#include "rive/viewmodel/view_model_instance.hpp"
#include "rive/viewmodel/view_model_instance_values.hpp"
#include <tuple>

namespace {
using namespace rivetest;

TEST(NestedArtboards, FitPlacesContentIntoTheFrame) {
  struct Case {
    rive::Fit fit;
    rive::Vec2D alignment;
    rive::Mat2D expected;
  };
  // A 100 x 100 content into a 200 x 100 frame.
  const Case cases[] = {
      {rive::Fit::contain, {0, 0}, rive::Mat2D(1, 0, 0, 1, 50, 0)},
      {rive::Fit::contain, {-1, -1}, rive::Mat2D()},
      {rive::Fit::contain, {1, 0}, rive::Mat2D(1, 0, 0, 1, 100, 0)},
      {rive::Fit::cover, {0, 0}, rive::Mat2D(2, 0, 0, 2, 0, -50)},
      {rive::Fit::fill, {0, 0}, rive::Mat2D(2, 0, 0, 1, 0, 0)},
      {rive::Fit::fitHeight, {0, 0}, rive::Mat2D(1, 0, 0, 1, 50, 0)},
      {rive::Fit::scaleDown, {0, 0}, rive::Mat2D(1, 0, 0, 1, 50, 0)},
      {rive::Fit::none, {0, 0}, rive::Mat2D(1, 0, 0, 1, 50, 0)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rive::computeFit(c.fit, c.alignment, rive::AABB(0, 0, 200, 100), rive::AABB(0, 0, 100, 100)), c.expected)
        << static_cast<int>(c.fit);
}

// A main artboard with a layout component 100 high and `width` wide in its
// style's width units (1 points, 2 percent of the 300 of the artboard), a
// group in it and a leaf (contain) of the second artboard (100 x 100, one
// filled square) in the group.
rivwriter::Writer leafFile(bool fitToLayoutAncestor, float width = 200, uint32_t widthUnits = 1) {
  constexpr uint16_t kStyleId = 494, kWidthUnits = 607;
  auto w = artboardWriter(300, 300);
  w.object(409)
      .uintProp(kParent, 0)
      .uintProp(kStyleId, 4)
      .doubleProp(kWidth, width)
      .doubleProp(kHeight, 100)
      .end()
      .object(tNode)
      .uintProp(kParent, 1)
      .end()
      .object(451)
      .uintProp(kParent, 2)
      .stringProp(kName, "leaf")
      .uintProp(197, 1)
      .uintProp(538, 1)
      .boolProp(1098, fitToLayoutAncestor)
      .end()
      .object(420)
      .uintProp(kParent, 1)
      .uintProp(kWidthUnits, widthUnits)
      .end()
      .object(tArtboard)
      .stringProp(kName, "inner")
      .doubleProp(kWidth, 100)
      .doubleProp(kHeight, 100)
      .end()
      .object(tShape)
      .uintProp(kParent, 0)
      .end()
      .object(tRectangle)
      .uintProp(kParent, 1)
      .doubleProp(kPathWidth, 10)
      .doubleProp(kPathHeight, 10)
      .end()
      .object(tFill)
      .uintProp(kParent, 1)
      .end()
      .object(tSolidColor)
      .uintProp(kParent, 3)
      .colorProp(kColor, 0xFF00FF00)
      .end();
  return w;
}

TEST(NestedArtboards, LeafFitsToItsLayoutAncestorOnlyWhenAsked) {
  auto fitted = importAndDraw(leafFile(true));
  ASSERT_TRUE(fitted->artboard) << fitted->outcome.errors;
  auto* leaf = fitted->artboard->find<rive::NestedArtboardLeaf>("leaf");
  ASSERT_NE(leaf, nullptr);
  ASSERT_NE(leaf->artboardInstance(), nullptr);
  EXPECT_EQ(leaf->fitTransform(), rive::Mat2D(1, 0, 0, 1, 50, 0));
  // The nested square is drawn, moved by the fit.
  bool green = false;
  for (const DrawCommand* c : fitted->renderer.paths())
    if (c->paint.color == 0xFF00FF00) {
      green = true;
      EXPECT_EQ(c->transform.tx(), 50.0f);
    }
  EXPECT_TRUE(green);

  // The group is no layout component: the leaf keeps its own bounds.
  auto own = importAndDraw(leafFile(false));
  leaf = own->artboard->find<rive::NestedArtboardLeaf>("leaf");
  EXPECT_EQ(leaf->fitTransform(), rive::Mat2D());
  // Switching the flag on refits at the next update.
  leaf->fitToLayoutAncestor(true);
  own->artboard->advance(0);
  EXPECT_EQ(leaf->fitTransform(), rive::Mat2D(1, 0, 0, 1, 50, 0));

  // The frame is the box the layout gave, not the width property: 50 % of
  // the artboard is 150 wide, so the square is centred 25 in.
  auto percent = importAndDraw(leafFile(true, 50, 2));
  ASSERT_TRUE(percent->artboard) << percent->outcome.errors;
  leaf = percent->artboard->find<rive::NestedArtboardLeaf>("leaf");
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->fitTransform(), rive::Mat2D(1, 0, 0, 1, 25, 0));
}

// A component origin under a nested artboard gives the instance it shows its
// origin, at load and when the fractions change; only the first one counts.
TEST(NestedArtboards, AComponentOriginSetsTheOriginOfTheInstance) {
  auto w = artboardWriter(200, 200);
  w.object(92).uintProp(kParent, 0).uintProp(197, 1).end();                                   // 1
  w.object(1039).uintProp(kParent, 1).doubleProp(1040, 0.25f).doubleProp(1041, 0.75f).end();  // 2
  w.object(1039).uintProp(kParent, 1).doubleProp(1040, 0.9f).end();                           // 3
  w.object(tArtboard).stringProp(kName, "inner").doubleProp(kWidth, 100).doubleProp(kHeight, 100).end();
  auto drawn = importAndDraw(w);
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  auto* nested = static_cast<rive::NestedArtboard*>(drawn->artboard->objects()[1]);
  rive::ArtboardInstance* instance = nested->artboardInstance();
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->originX(), 0.25f);
  EXPECT_EQ(instance->originY(), 0.75f);
  static_cast<rive::ComponentOrigin*>(drawn->artboard->objects()[2])->originFractionX(0.5f);
  EXPECT_EQ(instance->originX(), 0.5f);
  EXPECT_EQ(instance->originY(), 0.75f);
}

TEST(BadData, ArtboardsThatNestThemselvesStopAtABoundedDepth) {
  auto w = artboardWriter(10, 10);
  w.object(92).uintProp(kParent, 0).uintProp(197, 0).end().object(92).uintProp(kParent, 0).uintProp(197, 0).end();
  auto drawn = importAndDraw(w);
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  EXPECT_EQ(drawn->renderer.balance(), 0);
  // Each level clips to its frame: 1 + 2 + 4 + ... + 2^5 clips.
  size_t clips = 0;
  for (const DrawCommand& c : drawn->renderer.commands) clips += c.kind == DrawCommand::Kind::clip;
  EXPECT_EQ(clips, 63u);
}
// An outer 200 x 200 artboard whose machine has no listeners, with a nested
// artboard "child" at (100, 100) that runs the inner artboard's machine: a
// 20 x 20 button at (50, 50) whose pointer-down runs the action that
// `action` writes.
template <typename Action>
rivwriter::Writer nestedButtonWriter(Action action) {
  auto w = artboardWriter(200, 200);
  w.object(92)
      .uintProp(kParent, 0)
      .stringProp(kName, "child")
      .uintProp(197, 1)
      .doubleProp(kNodeX, 100)
      .doubleProp(kNodeY, 100)
      .end()
      .object(95)
      .uintProp(kParent, 1)
      .uintProp(198, 0)
      .end()
      .object(53)
      .stringProp(kAnimName, "outer")
      .end()
      .object(tArtboard)
      .stringProp(kName, "inner")
      .doubleProp(kWidth, 100)
      .doubleProp(kHeight, 100)
      .end()
      .object(tShape)
      .uintProp(kParent, 0)
      .stringProp(kName, "button")
      .doubleProp(kNodeX, 50)
      .doubleProp(kNodeY, 50)
      .end()
      .object(tRectangle)
      .uintProp(kParent, 1)
      .doubleProp(kPathWidth, 20)
      .doubleProp(kPathHeight, 20)
      .end()
      .object(53)
      .stringProp(kAnimName, "inner")
      .end()
      .object(59)
      .stringProp(138, "on")
      .end()
      .object(114)
      .uintProp(224, 1)
      .uintProp(225, 2)
      .end();
  action(w);
  return w;
}

// The button toggles the inner input "on".
TEST(NestedArtboards, PointerEventsReachTheNestedMachinesInTheirOwnSpace) {
  auto w = nestedButtonWriter([](rivwriter::Writer& w) { w.object(117).uintProp(227, 0).uintProp(228, 2).end(); });
  auto drawn = importAndDraw(w);
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  rive::StateMachineInstance outer(drawn->artboard->stateMachine(0), drawn->artboard.get());
  outer.advance(0.0f);
  auto* child = drawn->artboard->find<rive::NestedArtboard>("child");
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(child->stateMachines().size(), 1u);
  rive::StateMachineInstance* inner = child->stateMachines()[0];
  // The button spans 40..60 inside, 140..160 outside.
  EXPECT_EQ(outer.pointerDown(rive::Vec2D(50, 50)), rive::HitResult::none);
  EXPECT_FALSE(inner->getBool("on")->value());
  EXPECT_EQ(outer.pointerDown(rive::Vec2D(150, 150)), rive::HitResult::hit);
  EXPECT_TRUE(inner->getBool("on")->value());
  // A hidden nested artboard hears nothing.
  child->drawableFlags(child->drawableFlags() | 1);
  EXPECT_EQ(outer.pointerDown(rive::Vec2D(150, 150)), rive::HitResult::none);
  EXPECT_TRUE(inner->getBool("on")->value());
}

// A clear-focus action of a nested artboard's machine clears the focus that
// the root artboard's manager keeps: here the nested artboard's own.
TEST(NestedArtboards, ANestedMachineClearsTheRootArtboardsFocus) {
  auto w = nestedButtonWriter([](rivwriter::Writer& w) { w.object(1037).end(); });
  auto drawn = importAndDraw(w);
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  rive::StateMachineInstance outer(drawn->artboard->stateMachine(0), drawn->artboard.get());
  outer.advance(0.0f);
  auto* child = drawn->artboard->find<rive::NestedArtboard>("child");
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(child->stateMachines().size(), 1u);
  outer.focus(child);
  EXPECT_EQ(outer.focused(), child);
  EXPECT_EQ(child->stateMachines()[0]->focused(), child);
  outer.pointerDown(rive::Vec2D(50, 50));  // misses the button
  EXPECT_EQ(outer.focused(), child);
  outer.pointerDown(rive::Vec2D(150, 150));
  EXPECT_EQ(outer.focused(), nullptr);
  EXPECT_FALSE(child->hasFocus());
}

// A nested artboard of each kind, as a focusable, gives no focus bounds: no
// point hits it, even one inside what it draws.
TEST(NestedArtboards, NoPointHitsANestedArtboardAsAFocusable) {
  for (const uint16_t type : {uint16_t(92), uint16_t(451), uint16_t(452)}) {
    auto w = artboardWriter(200, 200);
    w.object(type).uintProp(kParent, 0).stringProp(kName, "child").uintProp(197, 1).end();
    w.object(tArtboard).stringProp(kName, "inner").doubleProp(kWidth, 100).doubleProp(kHeight, 100).end();
    auto drawn = importAndDraw(w);
    ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
    rive::Focusable* focusable = rive::asFocusable(drawn->artboard->find<rive::NestedArtboard>("child"));
    ASSERT_NE(focusable, nullptr) << type;
    rive::AABB bounds;
    EXPECT_FALSE(focusable->focusBounds(bounds)) << type;
    for (const rive::Vec2D point : {rive::Vec2D(50, 50), rive::Vec2D(0, 0), rive::Vec2D(NAN, 1)})
      EXPECT_FALSE(focusable->focusHitTest(point)) << type << " " << point.x;
  }
}
}  // namespace

namespace {
// A 300 x 100 row holding a 50 x 50 layout component (2) and a nested-artboard
// layout (4) of "inner": a 100 x 60 row artboard holding a 40 x 40 layout
// component (its object 2).
rivwriter::Writer nestedLayoutFile() {
  constexpr uint16_t kStyleId = 494, kFlexDirection = 598, kClip = 196, kArtboardId = 197;
  rivwriter::Writer w;
  w.object(23).end();
  for (auto [name, width, height, item] : {std::tuple{"main", 300.0, 100.0, 50.0}, {"inner", 100.0, 60.0, 40.0}}) {
    w.object(tArtboard)
        .stringProp(kName, name)
        .doubleProp(kWidth, width)
        .doubleProp(kHeight, height)
        .uintProp(kStyleId, 1)
        .boolProp(kClip, false)
        .end();
    w.object(420).uintProp(kParent, 0).uintProp(kFlexDirection, 2).end();
    w.object(409).uintProp(kParent, 0).uintProp(kStyleId, 3).doubleProp(kWidth, item).doubleProp(kHeight, item).end();
    w.object(420).uintProp(kParent, 2).end();
    if (std::string(name) == "main")
      w.object(452).uintProp(kParent, 0).stringProp(kName, "nested").uintProp(kArtboardId, 1).end();
  }
  return w;
}

TEST(NestedArtboards, ANestedLayoutTakesItsPlaceInTheParentRow) {
  auto drawn = importAndDraw(nestedLayoutFile());
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  rive::ArtboardInstance& main = *drawn->artboard;
  auto* nested = main.find<rive::NestedArtboardLayout>("nested");
  ASSERT_NE(nested, nullptr);
  rive::ArtboardInstance* inner = nested->artboardInstance();
  ASSERT_NE(inner, nullptr);
  auto* first = static_cast<rive::LayoutComponent*>(main.objects()[2]);
  auto* innerItem = static_cast<rive::LayoutComponent*>(inner->objects()[2]);
  ASSERT_TRUE(first->is<rive::LayoutComponent>() && innerItem->is<rive::LayoutComponent>());
  // After the 50-wide item, at its own size; its content laid out by the
  // same pass.
  EXPECT_EQ(nested->worldTransform().translation(), rive::Vec2D(50, 0));
  EXPECT_EQ(inner->width(), 100);
  EXPECT_EQ(inner->height(), 60);
  EXPECT_EQ(innerItem->layoutBounds().width, 40);
  // The row moves it when the item before it grows.
  first->width(80);
  main.advance(0);
  EXPECT_EQ(nested->worldTransform().translation(), rive::Vec2D(80, 0));
  // A change inside lays the host out again, and the inner tree takes it.
  innerItem->width(70);
  main.advance(0);
  EXPECT_EQ(innerItem->layoutBounds().width, 70);
  EXPECT_EQ(nested->worldTransform().translation(), rive::Vec2D(80, 0));
  // A point on the inner item, in the nested artboard's own space.
  rive::Vec2D local;
  ASSERT_TRUE(nested->worldToNested({80 + 10, 10}, local));
  EXPECT_EQ(local, rive::Vec2D(10, 10));
}

// A nested artboard bound to a view-model artboard value shows the artboard
// the value names, in a new instance bound under the same context; the
// artboard that holds it, a name past the file's artboards and the artboard
// already shown change nothing, and no name goes back to its own artboard.
TEST(NestedArtboards, AnArtboardValueSwapsTheNestedArtboard) {
  constexpr uint16_t tViewModel = 435, tPArtboard = 598, tPNumber = 431, tBind = 447;
  constexpr uint16_t kVmName = 557, kViewModelId = 583, kArtboardId = 197, kBindKey = 586, kBindPath = 588;
  rivwriter::Writer w;
  w.object(23).end();
  w.object(tViewModel).stringProp(kVmName, "main").end();
  w.object(tPArtboard).stringProp(kVmName, "shown").end();
  w.object(tPNumber).stringProp(kVmName, "x").end();
  w.object(tArtboard)
      .stringProp(kName, "main")
      .uintProp(kViewModelId, 0)
      .doubleProp(kWidth, 100)
      .doubleProp(kHeight, 100)
      .end();
  w.object(92).uintProp(kParent, 0).stringProp(kName, "slot").uintProp(kArtboardId, 1).end();
  w.object(tBind).uintProp(kBindKey, kArtboardId).bytesProp(kBindPath, {0, 0}).end();
  for (const char* name : {"first", "second"}) {
    w.object(tArtboard)
        .stringProp(kName, name)
        .uintProp(kViewModelId, 0)
        .doubleProp(kWidth, 10)
        .doubleProp(kHeight, 10)
        .end();
    // Each shows the bound number in its node's x.
    w.object(tNode).uintProp(kParent, 0).stringProp(kName, std::string("node ") + name).end();
    w.object(tBind).uintProp(kBindKey, kNodeX).bytesProp(kBindPath, {0, 1}).end();
  }
  ImportOutcome outcome = importBytes(w.bytes());
  ASSERT_TRUE(outcome.file) << outcome.errors;
  std::unique_ptr<rive::ArtboardInstance> main = outcome.file->artboardDefault();
  auto* slot = main->find<rive::NestedArtboard>("slot");
  ASSERT_NE(slot, nullptr);
  rive::rcp<rive::ViewModelInstance> vm = outcome.file->createViewModelInstance(outcome.file->viewModelAt(0));
  auto* shown = static_cast<rive::ViewModelInstanceArtboard*>(vm->propertyValue("shown"));
  static_cast<rive::ViewModelInstanceNumber*>(vm->propertyValue("x"))->propertyValue(7);
  shown->propertyValue(2);
  main->bindViewModelInstance(vm);
  auto showing = [&]() -> std::string {
    main->advance(0);
    rive::ArtboardInstance* nested = slot->artboardInstance();
    return nested != nullptr ? nested->name() : "none";
  };
  EXPECT_EQ(showing(), "second");
  rive::Node* node = slot->artboardInstance()->find<rive::Node>("node second");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->x(), 7.0f) << "bound under the outer context";
  shown->propertyValue(0);
  EXPECT_EQ(showing(), "second") << "the artboard that holds it";
  shown->propertyValue(99);
  EXPECT_EQ(showing(), "second");
  const rive::ArtboardInstance* before = slot->artboardInstance();
  shown->propertyValue(2);
  EXPECT_EQ(showing(), "second");
  EXPECT_EQ(slot->artboardInstance(), before) << "the same artboard is not made again";
  shown->propertyValue(0xFFFFFFFF);
  EXPECT_EQ(showing(), "first");
  static_cast<rive::ViewModelInstanceNumber*>(vm->propertyValue("x"))->propertyValue(3);
  EXPECT_EQ(showing(), "first");
  EXPECT_EQ(slot->artboardInstance()->find<rive::Node>("node first")->x(), 3.0f);
}
}  // namespace
