// The object model: world transforms through the dependency order, dirt,
// and instances that are independent copies of their source.
#include "rive/generated/all_types.hpp"
#include "rivwriter/riv_writer.hpp"
#include "test_support.hpp"

namespace {
using rivwriter::Writer;

// Builds one chain of five components: artboard (0), outer (1), inner (2), shape (3) and ellipse
// (4). Callers rely on these names, positions and the count of five.
rive::rcp<rive::File> twoNodes() {
  Writer w;
  w.object(23)
      .end()
      .object(1)
      .doubleProp(7, 200)
      .doubleProp(8, 100)
      .end()
      .object(2)
      .uintProp(5, 0)
      .stringProp(4, "outer")
      .doubleProp(13, 10)
      .doubleProp(14, 20)
      .end()
      .object(2)
      .uintProp(5, 1)
      .stringProp(4, "inner")
      .doubleProp(13, 1)
      .doubleProp(16, 2)
      .end()
      .object(3)
      .uintProp(5, 2)
      .stringProp(4, "shape")
      .end()
      .object(4)
      .uintProp(5, 3)
      .stringProp(4, "ellipse")
      .doubleProp(20, 5)
      .end();
  auto outcome = rivetest::importBytes(w.bytes());
  // EXPECT and not ASSERT, since a fatal assertion can't be used in a function that returns a
  // value; execution goes on to the return.
  EXPECT_EQ(outcome.result, rive::ImportResult::success) << outcome.errors;
  return outcome.file;
}

TEST(ObjectModel, WorldTransformsFollowParents) {
  auto file = twoNodes();
  ASSERT_TRUE(file);
  auto artboard = file->artboardDefault();
  // World transforms are computed by advance, so it has to run before they are read.
  artboard->advance(0.0f);
  auto* inner = artboard->find<rive::Node>("inner");
  ASSERT_NE(inner, nullptr);
  // The x is 10 + 1 = 11 and the y 20 + 0 = 20. Inner's own x scale of 2 shows in the matrix but
  // doesn't scale its own offset.
  EXPECT_EQ(inner->worldTransform(), rive::Mat2D(2, 0, 0, 1, 11, 20));
  auto* outer = artboard->find<rive::Node>("outer");
  outer->x(30.0f);
  // The result tells whether anything was updated; inner then moves to 30 + 1 = 31 although only
  // outer was set.
  EXPECT_TRUE(artboard->advance(0.0f));
  EXPECT_EQ(inner->worldTransform().tx(), 31.0f);
  EXPECT_FALSE(artboard->advance(0.0f));  // nothing dirty any more
}

TEST(ObjectModel, DependencyOrderPutsParentsFirst) {
  auto file = twoNodes();
  auto artboard = file->artboardDefault();
  const auto& order = artboard->dependencyOrder();
  ASSERT_EQ(order.size(), 5u);
  for (rive::Component* component : order) {
    if (component->parent() != nullptr) {
      // Strictly less: an update walking this order must find each parent's transform already
      // done.
      EXPECT_LT(static_cast<rive::Component*>(component->parent())->graphOrder(), component->graphOrder());
    }
  }
  // The ellipse is a path of the shape and isn't listed as a drawable itself.
  ASSERT_EQ(artboard->drawables().size(), 1u);
  EXPECT_EQ(artboard->drawables()[0]->name(), "shape");
}

TEST(ObjectModel, InstancesAreIndependentCopies) {
  auto file = twoNodes();
  auto first = file->artboardDefault();
  auto second = file->artboardDefault();
  EXPECT_EQ(first->width(), 200.0f);
  // The change must reach neither the other instance nor the file's source artboard, which both
  // keep 10.
  first->find<rive::Node>("outer")->x(99.0f);
  EXPECT_EQ(second->find<rive::Node>("outer")->x(), 10.0f);
  EXPECT_EQ(file->artboard()->find<rive::Node>("outer")->x(), 10.0f);
  EXPECT_TRUE(first->isInstance());
  EXPECT_EQ(first->source(), file->artboard());
  // An unknown name and an index past the file's single artboard give null, not the default
  // artboard.
  EXPECT_EQ(file->artboardNamed("missing"), nullptr);
  EXPECT_EQ(file->artboardAt(5), nullptr);
}
}  // namespace
