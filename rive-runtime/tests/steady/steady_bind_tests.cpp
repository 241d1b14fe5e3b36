// A steady data-bind pass allocates nothing: an artboard bound to an
// instance that nests view models, whose nested instances have binds of
// their own, advances and updates its binds with no heap allocation once its
// first frames have run. A program of its own, since it replaces operator new to count.
#include "heap_count/heap_count.hpp"
#include "rive/artboard.hpp"
#include "rive/generated/all_types.hpp"
#include "../nested_view_model_scene.hpp"
#include "../test_support.hpp"

namespace {
using rivetest::nestedInstance;

TEST(SteadyBinds, AnArtboardBoundToNestedViewModelsAdvancesWithoutAllocating) {
  auto outcome = rivetest::importBytes(rivetest::nestedScene());
  ASSERT_TRUE(outcome.file) << outcome.errors;
  auto outer = outcome.file->createDefaultViewModelInstance(outcome.file->viewModelAt(0));
  ASSERT_TRUE(outer);
  rive::ViewModelInstance* inner = nestedInstance(nestedInstance(outer.get(), "middle"), "inner");
  ASSERT_NE(inner, nullptr);
  ASSERT_EQ(inner->dataBinds().size(), 1u);
  auto* n = static_cast<rive::ViewModelInstanceNumber*>(inner->propertyValue("n"));
  std::unique_ptr<rive::ArtboardInstance> board = outcome.file->artboardDefault();
  board->bindViewModelInstance(outer);
  auto* node = board->find<rive::Node>("node");
  ASSERT_NE(node, nullptr);
  auto frame = [&] {
    board->advance(1.0f / 60);
    board->updateDataBinds();
  };
  n->propertyValue(4);
  for (int i = 0; i < 3; i++) frame();
  EXPECT_EQ(node->x(), 4.0f);
  // A value that moves allocates (its change and the value read are made on
  // the heap); passes over values that stand do not.
  const uint64_t before = ulvotest::heapAllocations();
  for (int i = 0; i < 10; i++) frame();
  EXPECT_EQ(ulvotest::heapAllocations() - before, 0u);
  n->propertyValue(9);
  frame();
  EXPECT_EQ(node->x(), 9.0f) << "the passes still reach the nested instance's bind";
}
}  // namespace
