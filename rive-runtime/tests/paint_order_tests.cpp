// Clipping, draw rules and paint effects that change while a scene plays.
#include "draw_support.hpp"
#include "rive/generated/all_types.hpp"
#include "rive/shapes/paint/trim_path.hpp"
#include "rive_test_renderer/cpu_rasterizer.hpp"

namespace {
using namespace rivetest;

// A filled square shape of `size` at (x, y) with `color`, from `index`.
void square(rivwriter::Writer& w, uint32_t parent, uint32_t index, float x, float y, float size, uint32_t color) {
  w.object(tShape)
      .uintProp(kParent, parent)
      .doubleProp(kNodeX, x)
      .doubleProp(kNodeY, y)
      .end()
      .object(tRectangle)
      .uintProp(kParent, index)
      .doubleProp(kPathWidth, size)
      .doubleProp(kPathHeight, size)
      .end()
      .object(tFill)
      .uintProp(kParent, index)
      .end()
      .object(tSolidColor)
      .uintProp(kParent, index + 2)
      .colorProp(kColor, color)
      .end();
}

TEST(Clipping, ShapesUnderTheClipsParentDrawOnlyInsideIt) {
  // A group (1) clipped by a 10 x 10 square at (5, 5) (its source, 2..5),
  // holding a 20 x 20 red square at (10, 10).
  auto w = artboardWriter(20, 20);
  w.object(tNode).uintProp(kParent, 0).end();
  square(w, 0, 2, 5, 5, 10, 0x00000000);
  w.object(42).uintProp(kParent, 1).uintProp(92, 2).end();
  square(w, 1, 7, 10, 10, 20, 0xFFFF0000);
  auto drawn = importAndDraw(w);
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  CpuRenderer cpu(20, 20);
  drawn->artboard->draw(&cpu);
  // The clip spans 0..10 in x and y.
  EXPECT_NEAR(cpu.pixel(5, 5)[3], 1.0f, 1e-4f);
  EXPECT_NEAR(cpu.pixel(12, 5)[3], 0.0f, 1e-4f);
  EXPECT_NEAR(cpu.pixel(5, 12)[3], 0.0f, 1e-4f);
  // The clip is given in world space, inside a save of its own.
  const DrawCommand* clip = nullptr;
  for (const DrawCommand& c : drawn->renderer.commands)
    if (c.kind == DrawCommand::Kind::clip && c.depth == 2) clip = &c;
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(clip->path.bounds(), rive::AABB(0, 0, 10, 10));
}

TEST(Clipping, AClipInsideAShapeClipsThatShape) {
  auto w = artboardWriter(20, 20);
  square(w, 0, 1, 10, 10, 20, 0xFFFF0000);
  square(w, 0, 5, 5, 5, 10, 0x00000000);
  w.object(42).uintProp(kParent, 1).uintProp(92, 5).end();
  auto drawn = importAndDraw(w);
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  CpuRenderer cpu(20, 20);
  drawn->artboard->draw(&cpu);
  EXPECT_NEAR(cpu.pixel(5, 5)[0], 1.0f, 1e-4f);
  EXPECT_NEAR(cpu.pixel(15, 15)[3], 0.0f, 1e-4f);
}

TEST(DrawRules, MoveTheDrawablesOfTheirNodeBeforeOrAfterTheTarget) {
  for (uint32_t placement : {0u, 1u}) {
    auto w = artboardWriter(20, 20);
    square(w, 0, 1, 0, 0, 1, 0xFFAA0000);        // A, top-most by file order
    square(w, 0, 5, 0, 0, 1, 0xFFBB0000);        // B
    w.object(tNode).uintProp(kParent, 0).end();  // 9
    square(w, 9, 10, 0, 0, 1, 0xFFCC0000);       // C, under the node
    w.object(49)
        .uintProp(kParent, 9)
        .uintProp(121, 15)
        .end()
        .object(48)
        .uintProp(kParent, 14)
        .uintProp(119, 1)
        .uintProp(120, placement)
        .end();
    auto drawn = importAndDraw(w);
    ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
    std::vector<uint32_t> order;
    for (const DrawCommand* c : drawn->renderer.paths()) order.push_back(c->paint.color);
    // Without rules: C, B, A. Before A: B, C, A. After A: B, A, C.
    const std::vector<uint32_t> expected = placement == 0 ? std::vector<uint32_t>{0xFFBB0000, 0xFFCC0000, 0xFFAA0000}
                                                          : std::vector<uint32_t>{0xFFBB0000, 0xFFAA0000, 0xFFCC0000};
    EXPECT_EQ(order, expected) << placement;
  }
}

// The artboard keeps its draw-order lists across frames; a draw of the same
// artboard from inside its own draw (the visitor here, a script elsewhere)
// orders itself afresh without disturbing the walk around it.
TEST(DrawRules, ADrawInsideTheArtboardsOwnDrawLeavesTheOuterOrder) {
  auto w = artboardWriter(20, 20);
  square(w, 0, 1, 0, 0, 1, 0xFFAA0000);
  square(w, 0, 5, 0, 0, 1, 0xFFBB0000);
  w.object(tNode).uintProp(kParent, 0).end();
  square(w, 9, 10, 0, 0, 1, 0xFFCC0000);
  w.object(49).uintProp(kParent, 9).uintProp(121, 15).end().object(48).uintProp(kParent, 14).uintProp(119, 1).end();
  auto drawn = importAndDraw(w);
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  rive::DrawTarget* target = nullptr;
  for (rive::Core* object : drawn->artboard->objects())
    if (object != nullptr && object->is<rive::DrawTarget>()) target = object->as<rive::DrawTarget>();
  ASSERT_NE(target, nullptr);

  // On its first visit it turns the rule to "after" and draws the artboard
  // whole: B, A, C inside; the outer draw goes on with its own B, C, A.
  struct Reentering : rive::DrawVisitor {
    rive::ArtboardInstance* artboard;
    rive::DrawTarget* target;
    bool entered = false;
    void visit(rive::Drawable* drawable, rive::Renderer* renderer) override {
      if (!entered) {
        entered = true;
        target->placementValue(1);
        artboard->draw(renderer);
      }
      drawable->draw(renderer);
    }
  } visitor;
  visitor.artboard = drawn->artboard.get();
  visitor.target = target;
  drawn->renderer.commands.clear();
  drawn->artboard->draw(&drawn->renderer, &visitor);
  std::vector<uint32_t> order;
  for (const DrawCommand* c : drawn->renderer.paths()) order.push_back(c->paint.color);
  const std::vector<uint32_t> expected{0xFFBB0000, 0xFFAA0000, 0xFFCC0000, 0xFFBB0000, 0xFFCC0000, 0xFFAA0000};
  EXPECT_EQ(order, expected);
}

TEST(Effects, AnimatedTrimRedrawsTheStroke) {
  auto w = artboardWriter(200, 200);
  w.object(tShape)
      .uintProp(kParent, 0)
      .end()
      .object(tPointsPath)
      .uintProp(kParent, 1)
      .end()
      .object(tStraightVertex)
      .uintProp(kParent, 2)
      .end()
      .object(tStraightVertex)
      .uintProp(kParent, 2)
      .doubleProp(kVertexX, 100)
      .end()
      .object(tStroke)
      .uintProp(kParent, 1)
      .end()
      .object(tSolidColor)
      .uintProp(kParent, 5)
      .end()
      .object(tTrimPath)
      .uintProp(kParent, 5)
      .stringProp(kName, "trim")
      .doubleProp(kTrimEnd, 0.5f)
      .end();
  auto drawn = importAndDraw(w);
  ASSERT_EQ(drawn->renderer.paths().size(), 1u);
  EXPECT_EQ(drawn->renderer.paths()[0]->path.bounds().maxX, 50.0f);
  drawn->artboard->find<rive::TrimPath>("trim")->end(0.25f);
  drawn->artboard->advance(0);
  RecordingRenderer again;
  drawn->artboard->draw(&again);
  ASSERT_EQ(again.paths().size(), 1u);
  EXPECT_EQ(again.paths()[0]->path.bounds().maxX, 25.0f);
}
}  // namespace

namespace {
using namespace rivetest;

TEST(Paints, RadialGradientAndPlacementOfOtherKinds) {
  // A radial gradient from (10, 0) to (13, 4): centred at the start, radius 5.
  auto w = artboardWriter(50, 50);
  w.object(tShape)
      .uintProp(kParent, 0)
      .end()
      .object(tRectangle)
      .uintProp(kParent, 1)
      .doubleProp(kPathWidth, 10)
      .doubleProp(kPathHeight, 10)
      .end()
      .object(tStroke)
      .uintProp(kParent, 1)
      .doubleProp(kThickness, 3)
      .uintProp(kCap, 1)
      .uintProp(kJoin, 2)
      .end()
      .object(17)
      .uintProp(kParent, 3)
      .stringProp(kName, "g")
      .doubleProp(42, 10)
      .doubleProp(34, 13)
      .doubleProp(35, 4)
      .end()
      .object(19)
      .uintProp(kParent, 4)
      .end();
  auto drawn = importAndDraw(w);
  ASSERT_EQ(drawn->renderer.paths().size(), 1u);
  const PaintState& paint = drawn->renderer.paths()[0]->paint;
  EXPECT_EQ(paint.cap, rive::StrokeCap::round);
  EXPECT_EQ(paint.join, rive::StrokeJoin::bevel);
  EXPECT_EQ(paint.thickness, 3.0f);
  auto* shader = static_cast<RecordedShader*>(paint.shader.get());
  ASSERT_NE(shader, nullptr);
  EXPECT_EQ(shader->kind, RecordedShader::Kind::radial);
  EXPECT_EQ(shader->sx, 10.0f);
  EXPECT_FLOAT_EQ(shader->radius, 5.0f);
  // The angular placement marks a radial gradient dirty but changes nothing.
  auto* gradient = drawn->artboard->find<rive::RadialGradient>("g");
  gradient->gradientTranslationX(50);
  EXPECT_TRUE(gradient->hasDirt(rive::ComponentDirt::Transform));
  drawn->artboard->advance(0);
  RecordingRenderer again;
  drawn->artboard->draw(&again);
  auto* after = static_cast<RecordedShader*>(again.paths()[0]->paint.shader.get());
  EXPECT_EQ(after->sx, 10.0f);
  EXPECT_FLOAT_EQ(after->radius, 5.0f);
}

TEST(Geometry, PolygonCornersLieOnTheEllipse) {
  // A hexagon in a 100 x 50 box: corners at angles -90 + 60 i on radii 50, 25.
  auto w = artboardWriter(200, 200);
  w.object(tShape)
      .uintProp(kParent, 0)
      .end()
      .object(51)
      .uintProp(kParent, 1)
      .uintProp(kPoints, 6)
      .doubleProp(kPathWidth, 100)
      .doubleProp(kPathHeight, 50)
      .end()
      .object(tFill)
      .uintProp(kParent, 1)
      .end()
      .object(tSolidColor)
      .uintProp(kParent, 3)
      .end();
  auto drawn = importAndDraw(w);
  ASSERT_EQ(drawn->renderer.paths().size(), 1u);
  const auto& p = drawn->renderer.paths()[0]->path.points();
  ASSERT_EQ(p.size(), 6u);
  expectNear(p[0], {0, -25});
  expectNear(p[1], {50 * 0.8660254f, -12.5f});
  expectNear(p[3], {0, 25});
}
}  // namespace
