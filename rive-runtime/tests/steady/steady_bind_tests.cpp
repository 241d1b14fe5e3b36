// Steady data-bind frames allocate nothing: an artboard bound to an instance
// that nests view models, whose nested instances have binds of their own,
// advances and updates its binds with no heap allocation once its first
// frames have run, whether its bound values stand or move. A program of its
// own, since it replaces operator new to count.
#include "heap_count/heap_count.hpp"
#include "rive/data_bind/converters/data_converter_trigger.hpp"
#include "rive/generated/all_types.hpp"
#include "../nested_view_model_scene.hpp"

namespace {
using rivetest::nestedInstance;

TEST(SteadyBinds, FramesOfBoundNestedViewModelsAllocateNothing) {
  rivetest::BoundNestedScene scene = rivetest::bindNestedScene();
  ASSERT_TRUE(scene.board) << scene.outcome.errors;
  rive::ViewModelInstance* inner = nestedInstance(nestedInstance(scene.outer.get(), "middle"), "inner");
  ASSERT_NE(inner, nullptr);
  ASSERT_EQ(inner->dataBinds().size(), 1u);
  auto* n = static_cast<rive::ViewModelInstanceNumber*>(inner->propertyValue("n"));
  auto* node = scene.board->find<rive::Node>("node");
  auto* writer = scene.board->find<rive::Node>("writer");
  ASSERT_TRUE(node != nullptr && writer != nullptr);
  auto frame = [&] {
    scene.board->advance(1.0f / 60);
    scene.board->updateDataBinds();
  };
  // Warm-up: the first frames and the first move of each kind.
  n->propertyValue(4);
  for (int i = 0; i < 3; i++) frame();
  writer->y(5);
  frame();
  ASSERT_EQ(node->x(), 5.0f);

  const uint64_t before = ulvotest::heapAllocations();
  for (int i = 0; i < 10; i++) frame();
  EXPECT_EQ(ulvotest::heapAllocations() - before, 0u) << "frames where nothing moves";

  // The number moves every frame: the nested instance's own bind copies it
  // and the artboard's binds write their targets.
  const uint64_t moving = ulvotest::heapAllocations();
  for (int i = 0; i < 10; i++) {
    n->propertyValue(static_cast<float>(10 + i));
    frame();
  }
  EXPECT_EQ(ulvotest::heapAllocations() - moving, 0u) << "frames where a source moves";
  EXPECT_EQ(node->x(), 19.0f) << "the passes still reach the nested instance's bind";
  EXPECT_EQ(writer->y(), 19.0f);

  // A target bound both ways moves every frame and writes its source.
  const uint64_t writing = ulvotest::heapAllocations();
  for (int i = 0; i < 10; i++) {
    writer->y(static_cast<float>(30 + i));
    frame();
  }
  EXPECT_EQ(ulvotest::heapAllocations() - writing, 0u) << "frames where a target moves";
  EXPECT_EQ(n->propertyValue(), 39.0f);
  EXPECT_EQ(node->x(), 39.0f);
}

// A trigger converter counts the changes of its input, keeping the last
// input it saw in a value of its own once it has seen one.
TEST(SteadyBinds, ATriggerConverterCountsChangesWithoutAllocating) {
  rive::DataConverterTrigger converter;
  rive::DataValueNumber input(0.0f);
  auto count = [&] { return static_cast<rive::DataValueTrigger*>(converter.convert(&input, nullptr))->value; };
  const uint32_t first = count();
  const uint64_t before = ulvotest::heapAllocations();
  for (uint32_t i = 1; i <= 10; i++) {
    input.value = static_cast<float>(i);
    EXPECT_EQ(count(), first + i);
  }
  EXPECT_EQ(count(), first + 10) << "an input that stands is no change";
  EXPECT_EQ(ulvotest::heapAllocations() - before, 0u);
}
}  // namespace
