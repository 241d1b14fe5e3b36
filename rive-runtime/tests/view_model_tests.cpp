// Document view models: fresh instances with their values in property order,
// nesting that refuses cycles, the instance budget, copies of stored
// instances, lookups, and lists that refuse what they cannot hold.
#include "rive/artboard.hpp"
#include "rive/generated/all_types.hpp"
#include "rive/viewmodel/view_model.hpp"
#include "rive/viewmodel/view_model_instance.hpp"
#include "rive/viewmodel/view_model_instance_values.hpp"
#include "rivwriter/riv_writer.hpp"
#include "nested_view_model_scene.hpp"
#include "test_support.hpp"
#include <functional>

namespace {
enum : uint16_t {
  tViewModel = 435,
  tNumber = 431,
  tNested = 436,
  tString = 443,
  tTrigger = 502,
  tList = 434,
  tColor = 440,
  tInstance = 437,
  tNumberValue = 442,
  tStringValue = 433,
  kName = 4,
  kVmName = 557,
  kReference = 565,
  kViewModelId = 566,
  kPropertyId = 554,
  kNumber = 575,
  kString = 561,
};

struct Property {
  uint16_t type;
  std::string name;
  uint32_t reference = 0;
};
struct Model {
  std::string name;
  std::vector<Property> properties;
  std::function<void(rivwriter::Writer&)> instances = {};
};

rivetest::ImportOutcome load(const std::vector<Model>& models) {
  rivwriter::Writer w;
  w.object(23).end();
  for (const Model& m : models) {
    w.object(tViewModel).stringProp(kVmName, m.name).end();
    for (const Property& p : m.properties) {
      w.object(p.type).stringProp(kVmName, p.name);
      if (p.type == tNested) w.uintProp(kReference, p.reference);
      w.end();
    }
    if (m.instances) m.instances(w);
  }
  w.object(1).stringProp(kName, "board").end();
  return rivetest::importBytes(w.bytes());
}

size_t countInstances(const rive::ViewModelInstance* instance) {
  size_t count = 1;
  for (const rive::ViewModelInstanceValue* value : instance->values())
    if (value->is<rive::ViewModelInstanceViewModel>())
      if (auto* nested = static_cast<const rive::ViewModelInstanceViewModel*>(value)->referenceViewModelInstance())
        count += countInstances(nested);
  return count;
}

TEST(ViewModels, FreshInstancesHoldOneValuePerPropertyInOrder) {
  auto outcome =
      load({{"card", {{tNumber, "n"}, {tString, "title"}, {tColor, "tint"}, {tTrigger, "go"}, {tList, "items"}}}});
  ASSERT_TRUE(outcome.file) << outcome.errors;
  const rive::File& file = *outcome.file;
  auto instance = file.createViewModelInstance(file.viewModelAt(0));
  ASSERT_TRUE(instance);
  ASSERT_EQ(instance->values().size(), 5u);
  EXPECT_EQ(instance->viewModelId(), 0u);
  EXPECT_TRUE(instance->propertyValue("n")->is<rive::ViewModelInstanceNumber>());
  EXPECT_EQ(instance->propertyValue("title")->viewModelPropertyId(), 1u);
  EXPECT_EQ(static_cast<rive::ViewModelInstanceColor*>(instance->propertyValue("tint"))->propertyValue(), 0xFF000000u);
  EXPECT_EQ(static_cast<rive::ViewModelInstanceList*>(instance->propertyValue("items"))->owner(), instance.get());
  EXPECT_EQ(instance->propertyValue("missing"), nullptr);
  EXPECT_EQ(file.viewModelIndex("card"), 0u);
  EXPECT_EQ(file.viewModelIndex("nope"), 1u) << "an unknown name is the count";
  EXPECT_EQ(file.viewModelAt(1), nullptr);
  EXPECT_EQ(rive::File::propertyKeyFromManifest(&file, "x", 1), -1) << "no manifest";
  EXPECT_EQ(rive::File::propertyKeyFromManifest(nullptr, "x", 1), -1);
  EXPECT_EQ(file.createViewModelInstance(nullptr), nullptr);
}

TEST(ViewModels, NestingRefusesItselfAndCycles) {
  // 0 nests itself; 1 nests 2, which nests 1 back.
  auto outcome = load({{"self", {{tNested, "me", 0}}}, {"a", {{tNested, "b", 2}}}, {"b", {{tNested, "a", 1}}}});
  ASSERT_TRUE(outcome.file) << outcome.errors;
  const rive::File& file = *outcome.file;
  auto self = file.createViewModelInstance(file.viewModelAt(0));
  ASSERT_TRUE(self);
  EXPECT_EQ(static_cast<rive::ViewModelInstanceViewModel*>(self->propertyValue("me"))->referenceViewModelInstance(),
            nullptr);
  auto a = file.createViewModelInstance(file.viewModelAt(1));
  ASSERT_TRUE(a);
  EXPECT_EQ(countInstances(a.get()), 2u) << "one instance per view model on the cycle";
  auto* b = static_cast<rive::ViewModelInstanceViewModel*>(a->propertyValue("b"));
  ASSERT_NE(b->referenceViewModelInstance(), nullptr);
  EXPECT_EQ(b->parentInstance(), a.get());
}

TEST(ViewModels, TheInstanceBudgetEndsAWideBuild) {
  // 320 nested values of 320 nested values: 102,721 instances asked for.
  std::vector<Property> outer, middle;
  for (int i = 0; i < 320; i++) outer.push_back({tNested, "m" + std::to_string(i), 1});
  for (int i = 0; i < 320; i++) middle.push_back({tNested, "l" + std::to_string(i), 2});
  auto outcome = load({{"outer", outer}, {"middle", middle}, {"leaf", {{tNumber, "n"}}}});
  ASSERT_TRUE(outcome.file) << outcome.errors;
  auto instance = outcome.file->createViewModelInstance(outcome.file->viewModelAt(0));
  ASSERT_TRUE(instance);
  EXPECT_EQ(countInstances(instance.get()), static_cast<size_t>(rive::File::viewModelInstanceBudget));
}

TEST(ViewModels, CopiesOfStoredInstancesKeepTheirValuesAndLeaveTheStoredOnes) {
  auto stored = [](rivwriter::Writer& w) {
    w.object(tInstance)
        .stringProp(kName, "first")
        .uintProp(kViewModelId, 0)
        .end()
        .object(tNumberValue)
        .uintProp(kPropertyId, 0)
        .doubleProp(kNumber, 5)
        .end()
        .object(tStringValue)
        .uintProp(kPropertyId, 1)
        .stringProp(kString, "hello")
        .end()
        .object(tInstance)
        .stringProp(kName, "second")
        .uintProp(kViewModelId, 0)
        .end()
        .object(tNumberValue)
        .uintProp(kPropertyId, 0)
        .doubleProp(kNumber, 7)
        .end();
  };
  auto outcome = load({{"card", {{tNumber, "n"}, {tString, "title"}}, stored}});
  ASSERT_TRUE(outcome.file) << outcome.errors;
  const rive::File& file = *outcome.file;
  auto copy = file.createDefaultViewModelInstance(file.viewModelAt(0));
  ASSERT_TRUE(copy);
  auto* n = static_cast<rive::ViewModelInstanceNumber*>(copy->propertyValue("n"));
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->propertyValue(), 5.0f);
  EXPECT_EQ(static_cast<rive::ViewModelInstanceString*>(copy->propertyValue("title"))->propertyValue(), "hello");
  n->propertyValue(9);
  const auto* source = file.viewModelAt(0)->instances()[0];
  EXPECT_EQ(static_cast<rive::ViewModelInstanceNumber*>(source->propertyValue("n"))->propertyValue(), 5.0f);
  auto second = file.createViewModelInstanceNamed("card", "second");
  ASSERT_TRUE(second);
  EXPECT_EQ(static_cast<rive::ViewModelInstanceNumber*>(second->propertyValue("n"))->propertyValue(), 7.0f);
  EXPECT_EQ(static_cast<rive::ViewModelInstanceString*>(second->propertyValue("title"))->propertyValue(), "");
  EXPECT_EQ(file.createViewModelInstanceNamed("card", "third"), nullptr);
  EXPECT_EQ(file.createViewModelInstanceNamed("Card", "first"), nullptr);
  EXPECT_TRUE(file.createViewModelInstanceAt(0, 1));
  EXPECT_EQ(file.createViewModelInstanceAt(0, 2), nullptr);
  EXPECT_EQ(file.createViewModelInstanceAt(1, 0), nullptr);
}

// A stored instance's binds between its own values come with every copy:
// applied when the copy is made, followed while an artboard is bound to it,
// bounded when they feed each other, and holding no count of the copy.
TEST(ViewModels, BindsOfAStoredInstanceApplyInItsCopies) {
  constexpr uint16_t tBind = 447, tNode = 2, kBindKey = 586, kBindPath = 588, kNodeX = 13;
  rivwriter::Writer w;
  w.object(23).end();
  w.object(tViewModel).stringProp(kVmName, "card").end();
  for (const char* name : {"n", "copy", "loopA", "loopB"}) w.object(tNumber).stringProp(kVmName, name).end();
  w.object(tInstance).stringProp(kName, "stored").uintProp(kViewModelId, 0).end();
  w.object(tNumberValue).uintProp(kPropertyId, 0).doubleProp(kNumber, 5).end();
  // copy follows n; loopA and loopB follow each other.
  w.object(tNumberValue).uintProp(kPropertyId, 1).end();
  w.object(tBind).uintProp(kBindKey, kNumber).bytesProp(kBindPath, {0, 0}).end();
  w.object(tNumberValue).uintProp(kPropertyId, 2).doubleProp(kNumber, 1).end();
  w.object(tBind).uintProp(kBindKey, kNumber).bytesProp(kBindPath, {0, 3}).end();
  w.object(tNumberValue).uintProp(kPropertyId, 3).doubleProp(kNumber, 2).end();
  w.object(tBind).uintProp(kBindKey, kNumber).bytesProp(kBindPath, {0, 2}).end();
  // The artboard shows copy in its node's x.
  w.object(1).stringProp(kName, "board").end();
  w.object(tNode).uintProp(5, 0).stringProp(kName, "node").end();
  w.object(tBind).uintProp(kBindKey, kNodeX).bytesProp(kBindPath, {0, 1}).end();
  auto outcome = rivetest::importBytes(w.bytes());
  ASSERT_TRUE(outcome.file) << outcome.errors;
  const rive::File& file = *outcome.file;
  const rive::ViewModelInstance* stored = file.viewModelAt(0)->instances()[0];
  EXPECT_EQ(stored->dataBinds().size(), 3u);
  auto number = [](const rive::ViewModelInstance* instance, const char* name) {
    return static_cast<rive::ViewModelInstanceNumber*>(instance->propertyValue(name));
  };
  auto copy = file.createViewModelInstanceAt(0, 0);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->debugging_refcnt(), 1) << "its binds hold no count of it";
  EXPECT_EQ(number(copy.get(), "copy")->propertyValue(), 5.0f);
  EXPECT_EQ(number(stored, "copy")->propertyValue(), 0.0f) << "the stored instance is left as read";
  // The loop settles on one of its values within the bounded passes.
  EXPECT_EQ(number(copy.get(), "loopA")->propertyValue(), number(copy.get(), "loopB")->propertyValue());

  std::unique_ptr<rive::ArtboardInstance> board = file.artboardDefault();
  board->bindViewModelInstance(copy);
  auto* node = board->find<rive::Node>("node");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->x(), 5.0f);
  number(copy.get(), "n")->propertyValue(8);
  board->advance(0);
  EXPECT_EQ(number(copy.get(), "copy")->propertyValue(), 8.0f);
  EXPECT_EQ(node->x(), 8.0f) << "what a value's bind computes reaches the artboard in the same update";
  // Without an artboard, the instance moves its binds when asked.
  auto other = file.createViewModelInstanceNamed("card", "stored");
  number(other.get(), "n")->propertyValue(3);
  EXPECT_TRUE(other->updateDataBinds());
  EXPECT_EQ(number(other.get(), "copy")->propertyValue(), 3.0f);
}

// An instance's own binds step with the artboard bound to it, so that an
// interpolating converter between two of its values eases over time; a
// nested artboard bound to the same instance does not step them again.
TEST(ViewModels, AnInstancesOwnBindsEaseThroughTheirConverters) {
  constexpr uint16_t tBind = 447, tNode = 2, tInterpolator = 534, kBindKey = 586, kBindPath = 588, kBindConverter = 660,
                     kDuration = 756, kNodeX = 13;
  rivwriter::Writer w;
  w.object(23).end();
  w.object(tInterpolator).doubleProp(kDuration, 1.0f).end();
  w.object(tViewModel).stringProp(kVmName, "card").end();
  for (const char* name : {"n", "eased"}) w.object(tNumber).stringProp(kVmName, name).end();
  w.object(tInstance).stringProp(kName, "stored").uintProp(kViewModelId, 0).end();
  w.object(tNumberValue).uintProp(kPropertyId, 0).end();
  w.object(tNumberValue).uintProp(kPropertyId, 1).end();
  w.object(tBind).uintProp(kBindKey, kNumber).bytesProp(kBindPath, {0, 0}).uintProp(kBindConverter, 0).end();
  w.object(1).stringProp(kName, "board").end();
  w.object(tNode).uintProp(5, 0).stringProp(kName, "node").end();
  w.object(tBind).uintProp(kBindKey, kNodeX).bytesProp(kBindPath, {0, 1}).end();
  auto outcome = rivetest::importBytes(w.bytes());
  ASSERT_TRUE(outcome.file) << outcome.errors;
  const rive::File& file = *outcome.file;
  auto instance = file.createViewModelInstanceAt(0, 0);
  ASSERT_TRUE(instance);
  auto number = [&](const char* name) {
    return static_cast<rive::ViewModelInstanceNumber*>(instance->propertyValue(name));
  };
  std::unique_ptr<rive::ArtboardInstance> board = file.artboardDefault();
  std::unique_ptr<rive::ArtboardInstance> second = file.artboardDefault();
  board->bindViewModelInstance(instance);
  // A context under the first board's, holding the same instance.
  second->bindViewModelInstance(instance, board->dataContext());
  auto frame = [&](float seconds) {
    board->advance(seconds);
    second->advance(seconds);
  };
  // The first two frames with time snap.
  number("n")->propertyValue(10);
  frame(0.1f);
  frame(0.1f);
  EXPECT_FLOAT_EQ(number("eased")->propertyValue(), 10.0f);
  // A new value eases over the second: half way after half of it.
  number("n")->propertyValue(40);
  frame(0.0f);
  for (int i = 0; i < 5; i++) frame(0.1f);
  EXPECT_NEAR(number("eased")->propertyValue(), 25.0f, 1e-3);
  EXPECT_NEAR(board->find<rive::Node>("node")->x(), 25.0f, 1e-3) << "the eased value reaches the artboard";
  for (int i = 0; i < 10; i++) frame(0.1f);
  EXPECT_NEAR(number("eased")->propertyValue(), 40.0f, 1e-3);
}

// The bind passes of an artboard follow the nested instances as they are
// now, however a reference changed (told or not, one level up or two, to
// none, or twice between passes, where the second instance may lie where the
// dropped first one did): the binds of a new nested instance move, those of
// the one it replaced stop.
// An artboard bound to a fresh instance of the nested scene's "outer".
class NestedViewModelBinds : public testing::Test {
 protected:
  void SetUp() override {
    scene = rivetest::bindNestedScene();
    ASSERT_TRUE(scene.board) << scene.outcome.errors;
  }
  rivetest::BoundNestedScene scene;
};
using rivetest::reference;

TEST_F(NestedViewModelBinds, BindPassesFollowAChangeOfNestedInstance) {
  const rive::File& file = *scene.outcome.file;
  rive::ViewModelInstance* outer = scene.outer.get();
  rive::ArtboardInstance* board = scene.board.get();
  auto number = [](rive::ViewModelInstance* instance, const char* name) {
    return static_cast<rive::ViewModelInstanceNumber*>(instance->propertyValue(name));
  };
  rive::ViewModelInstance* middle = rivetest::nestedInstance(outer, "middle");
  const rive::rcp<rive::ViewModelInstance> first = rive::ref_rcp(rivetest::nestedInstance(middle, "inner"));
  ASSERT_TRUE(first);
  // Follows n after a pass, or keeps the copy it had.
  auto follows = [&](rive::ViewModelInstance* inner, float n) {
    const float before = number(inner, "copy")->propertyValue();
    number(inner, "n")->propertyValue(n);
    board->advance(0.0f);
    const float copy = number(inner, "copy")->propertyValue();
    EXPECT_TRUE(copy == n || copy == before) << copy;
    return copy == n;
  };
  EXPECT_TRUE(follows(first.get(), 1));

  // Told: the first instance's binds stop.
  const rive::rcp<rive::ViewModelInstance> second = file.createViewModelInstanceAt(2, 0);
  reference(middle, "inner")->replaceReference(second);
  EXPECT_TRUE(follows(second.get(), 2));
  EXPECT_FALSE(follows(first.get(), 3));

  // Set without telling, twice: the dropped one may be freed before the
  // last is made.
  reference(middle, "inner")->referenceViewModelInstance(file.createViewModelInstanceAt(2, 0));
  reference(middle, "inner")->referenceViewModelInstance(file.createViewModelInstanceAt(2, 0));
  rive::ViewModelInstance* last = rivetest::nestedInstance(middle, "inner");
  EXPECT_TRUE(follows(last, 4));
  EXPECT_FALSE(follows(second.get(), 5));

  // A new middle instance with an inner one of its own, two levels up.
  reference(outer, "middle")->replaceReference(file.createDefaultViewModelInstance(file.viewModelAt(1)));
  rive::ViewModelInstance* deeper = rivetest::nestedInstance(rivetest::nestedInstance(outer, "middle"), "inner");
  ASSERT_NE(deeper, nullptr);
  EXPECT_TRUE(follows(deeper, 6));

  // None: nothing of the nested instances moves, and nothing breaks.
  const rive::rcp<rive::ViewModelInstance> dropped = rive::ref_rcp(deeper);
  reference(outer, "middle")->replaceReference(nullptr);
  EXPECT_FALSE(follows(dropped.get(), 7));
  reference(outer, "middle")->replaceReference(file.createDefaultViewModelInstance(file.viewModelAt(1)));
  EXPECT_TRUE(follows(rivetest::nestedInstance(rivetest::nestedInstance(outer, "middle"), "inner"), 8));
}

// An artboard's binds read and write through the nested instances on their
// path as they are now: one replaced (told or not, one level up or two) or
// set to none and back is followed, and the one it replaced is left alone.
TEST_F(NestedViewModelBinds, ArtboardBindsFollowTheNestedInstancesOnTheirPath) {
  const rive::File& file = *scene.outcome.file;
  rive::ViewModelInstance* outer = scene.outer.get();
  rive::ArtboardInstance* board = scene.board.get();
  auto* node = board->find<rive::Node>("node");
  auto* writer = board->find<rive::Node>("writer");
  auto* near = board->find<rive::Node>("near");
  ASSERT_TRUE(node != nullptr && writer != nullptr && near != nullptr);
  auto n = [](rive::ViewModelInstance* inner) {
    return static_cast<rive::ViewModelInstanceNumber*>(inner->propertyValue("n"));
  };
  auto middle = [&] { return rivetest::nestedInstance(outer, "middle"); };
  auto inner = [&] { return rivetest::nestedInstance(middle(), "inner"); };
  // Sets the inner n, runs a frame and checks that every bind shows it.
  auto shows = [&](float value) {
    n(inner())->propertyValue(value);
    board->advance(0.0f);
    EXPECT_EQ(node->x(), value);
    EXPECT_EQ(writer->y(), value);
    EXPECT_EQ(near->x(), value);
  };
  // Writes through the two-way bind; the inner instance now takes it.
  auto takesWrite = [&](float value) {
    writer->y(value);
    board->advance(0.0f);
    EXPECT_EQ(n(inner())->propertyValue(), value);
  };
  const rive::rcp<rive::ViewModelInstance> first = rive::ref_rcp(inner());
  shows(1);

  reference(middle(), "inner")->replaceReference(file.createViewModelInstanceAt(2, 0));
  shows(2);
  takesWrite(3);
  EXPECT_EQ(n(first.get())->propertyValue(), 1.0f) << "the replaced instance takes no write";
  EXPECT_EQ(node->x(), 3.0f) << "the new instance's own bind moved its copy";

  // Set without telling.
  const rive::rcp<rive::ViewModelInstance> second = rive::ref_rcp(inner());
  reference(middle(), "inner")->referenceViewModelInstance(file.createViewModelInstanceAt(2, 0));
  shows(4);
  takesWrite(5);
  EXPECT_EQ(n(second.get())->propertyValue(), 3.0f);

  // None two levels up: the binds keep what they showed and write nowhere.
  const rive::rcp<rive::ViewModelInstance> third = rive::ref_rcp(inner());
  reference(outer, "middle")->replaceReference(nullptr);
  board->advance(0.0f);
  writer->y(6);
  board->advance(0.0f);
  EXPECT_EQ(n(third.get())->propertyValue(), 5.0f);
  EXPECT_EQ(node->x(), 5.0f);
  EXPECT_EQ(near->x(), 5.0f);

  // And back, with a middle instance of its own.
  reference(outer, "middle")->replaceReference(file.createDefaultViewModelInstance(file.viewModelAt(1)));
  ASSERT_NE(inner(), nullptr);
  shows(7);
  takesWrite(8);
  EXPECT_EQ(n(third.get())->propertyValue(), 5.0f);
}

// Delegates told of a change may remove delegates (themselves, ones still
// to be told, ones then freed) and add others: a removed one is not told,
// an added one is told from the next change on, and a change made while
// telling tells each delegate then registered.
TEST(ViewModels, DelegatesMayComeAndGoWhileTheyAreTold) {
  struct Delegate : rive::ViewModelInstanceValueDelegate {
    int* told = nullptr;
    std::function<void()> action;
    void valueChanged() override {
      ++*told;
      if (action) std::exchange(action, nullptr)();
    }
  };
  rive::ViewModelInstanceNumber value;
  int told[5] = {};
  Delegate a, c, d, e;
  auto b = std::make_unique<Delegate>();
  for (auto [delegate, count] : {std::pair{&a, &told[0]}, {b.get(), &told[1]}, {&c, &told[2]}, {&d, &told[3]}}) {
    delegate->told = count;
    value.addDelegate(delegate);
  }
  e.told = &told[4];
  a.action = [&] {
    value.removeDelegate(&a);
    value.removeDelegate(b.get());
    b.reset();
    value.addDelegate(&e);
  };
  // Told again while it is told, after d was removed by it.
  c.action = [&] {
    value.removeDelegate(&d);
    value.propertyValue(2);
  };
  value.propertyValue(1);
  EXPECT_EQ(told[0], 1);
  EXPECT_EQ(told[1], 0) << "removed (and freed) before its turn";
  EXPECT_EQ(told[2], 2) << "told by the change and by its own change";
  EXPECT_EQ(told[3], 0) << "removed before its turn";
  EXPECT_EQ(told[4], 1) << "added meanwhile: told of the change made after";
  value.propertyValue(3);
  EXPECT_EQ(told[0], 1);
  EXPECT_EQ(told[2], 3);
  EXPECT_EQ(told[3], 0);
  EXPECT_EQ(told[4], 2);
  // Removed ones stay out, and one added again is told once.
  value.addDelegate(&a);
  value.addDelegate(&a);
  value.removeDelegate(&c);
  value.propertyValue(4);
  EXPECT_EQ(told[0], 2);
  EXPECT_EQ(told[2], 3);
  EXPECT_EQ(told[4], 3);
}

TEST(ViewModels, ListsRefuseBadInsertsAndHoldAMillionItems) {
  auto outcome = load({{"card", {{tNumber, "n"}}}});
  ASSERT_TRUE(outcome.file);
  auto instance = outcome.file->createViewModelInstance(outcome.file->viewModelAt(0));
  rive::ViewModelInstanceList list;
  EXPECT_FALSE(list.insertItem(1, rive::newViewModelInstanceListItem(instance, nullptr)));
  EXPECT_FALSE(list.addItem(nullptr));
  EXPECT_FALSE(list.replaceItem(0, rive::newViewModelInstanceListItem(instance, nullptr)));
  EXPECT_EQ(list.removeItem(0), nullptr);
  for (int i = 0; i < 1000000; i++) ASSERT_TRUE(list.addItem(rive::newViewModelInstanceListItem(instance, nullptr)));
  EXPECT_EQ(list.items().size(), 1000000u);
  EXPECT_EQ(list.item(999999)->viewModelInstance(), instance.get());
  // Setting the same instance again changes nothing.
  rive::ViewModelInstanceListItem* item = list.item(0);
  item->setViewModelInstance(instance);
  EXPECT_EQ(item->viewModelInstance(), instance.get());
}
}  // namespace
