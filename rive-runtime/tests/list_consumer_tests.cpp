// Binds that select a solo's active child and binds of view-model lists to
// the lists that consume them: artboard component lists that keep one
// artboard instance per item through adds, removals and reorders, and other
// view-model lists that take the items whole.
#include "rive/artboard.hpp"
#include "rive/artboard_component_list.hpp"
#include "rive/core_schema.hpp"
#include "rive/data_bind/data_bind.hpp"
#include "rive/layout/scroll_virtualizer.hpp"
#include "rive/scripted/scripted_transition.hpp"
#include "rive/shapes/list_path.hpp"
#include "rive/drawable.hpp"
#include "rive/generated/all_types.hpp"
#include "rive/solo.hpp"
#include "rive/viewmodel/view_model.hpp"
#include "rive/viewmodel/view_model_instance.hpp"
#include "rive/viewmodel/view_model_instance_values.hpp"
#include "rivwriter/riv_writer.hpp"
#include "test_support.hpp"

namespace {
enum : uint16_t {
  tBackboard = 23,
  tArtboard = 1,
  tNode = 2,
  tShape = 3,
  tSolo = 147,
  tViewModel = 435,
  tPNumber = 431,
  tPString = 443,
  tBind = 447,
  kName = 4,
  kParent = 5,
  kX = 13,
  kActive = 296,
  kVmName = 557,
  kBindKey = 586,
  kBindFlags = 587,
  kBindPath = 588,
  kViewModelId = 583,
};

// View model 0 "main": n (number), s (string). Artboard "board" (view model
// 0): 0 artboard, 1 solo "byIndex" (n), 2 shape "a", 3 node "g", 4 shape "c"
// under g, 5 solo "byName" (s, two-way), 6 shape "a2", 7 shape "b2".
// Artboard "card": 0 artboard, 1 node "dot" whose x is n.
rivetest::ImportOutcome load() {
  rivwriter::Writer w;
  w.object(tBackboard).end();
  w.object(tViewModel)
      .stringProp(kVmName, "main")
      .end()
      .object(tPNumber)
      .stringProp(kVmName, "n")
      .end()
      .object(tPString)
      .stringProp(kVmName, "s")
      .end();
  w.object(tArtboard).stringProp(kName, "board").end();
  w.object(tSolo).uintProp(kParent, 0).stringProp(kName, "byIndex").uintProp(kActive, 2).end();
  w.object(tBind).uintProp(kBindKey, kActive).bytesProp(kBindPath, {0, 0}).end();
  w.object(tShape).uintProp(kParent, 1).stringProp(kName, "a").end();
  w.object(tNode).uintProp(kParent, 1).stringProp(kName, "g").end();
  w.object(tShape).uintProp(kParent, 3).stringProp(kName, "c").end();
  w.object(tSolo).uintProp(kParent, 0).stringProp(kName, "byName").uintProp(kActive, 7).end();
  w.object(tBind).uintProp(kBindKey, kActive).bytesProp(kBindPath, {0, 1}).uintProp(kBindFlags, 2).end();
  w.object(tShape).uintProp(kParent, 5).stringProp(kName, "a2").end();
  w.object(tShape).uintProp(kParent, 5).stringProp(kName, "b2").end();
  w.object(tArtboard).stringProp(kName, "card").end();
  w.object(tNode).uintProp(kParent, 0).stringProp(kName, "dot").end();
  w.object(tBind).uintProp(kBindKey, kX).bytesProp(kBindPath, {0, 0}).end();
  return rivetest::importBytes(w.bytes());
}

bool hidden(rive::ArtboardInstance& artboard, size_t index) {
  return static_cast<rive::Drawable*>(artboard.objects()[index])->isHidden();
}

TEST(Solo, TheActiveChildShowsAndTheOthersCollapseWithTheirChildren) {
  auto outcome = load();
  ASSERT_TRUE(outcome.file) << outcome.errors;
  auto artboard = outcome.file->artboardDefault();
  auto* solo = static_cast<rive::Solo*>(artboard->objects()[1]);
  EXPECT_EQ(solo->activeIndex(), 0);
  EXPECT_FALSE(hidden(*artboard, 2));
  EXPECT_TRUE(hidden(*artboard, 4)) << "a shape under the inactive group";
  EXPECT_TRUE(solo->activateChildNamed("g"));
  EXPECT_TRUE(hidden(*artboard, 2));
  EXPECT_FALSE(hidden(*artboard, 4));
  EXPECT_FALSE(solo->activateChild(2));
  EXPECT_FALSE(solo->activateChildNamed("nothing"));
  EXPECT_EQ(solo->activeIndex(), 1) << "a refused selection changes nothing";
  EXPECT_EQ(static_cast<rive::Solo*>(artboard->objects()[5])->activeIndex(), 1);
  EXPECT_TRUE(hidden(*artboard, 6));
}

TEST(Solo, NumberAndNameBindsSelectTheActiveChild) {
  auto outcome = load();
  ASSERT_TRUE(outcome.file) << outcome.errors;
  auto artboard = outcome.file->artboardDefault();
  auto vm = outcome.file->createViewModelInstance(outcome.file->viewModelAt(0));
  auto* n = static_cast<rive::ViewModelInstanceNumber*>(vm->propertyValue("n"));
  auto* s = static_cast<rive::ViewModelInstanceString*>(vm->propertyValue("s"));
  auto* byIndex = static_cast<rive::Solo*>(artboard->objects()[1]);
  auto* byName = static_cast<rive::Solo*>(artboard->objects()[5]);
  n->propertyValue(1.4f);
  s->propertyValue("a2");
  artboard->bindViewModelInstance(vm);
  EXPECT_EQ(byIndex->activeIndex(), 1) << "1.4 rounds to child 1";
  EXPECT_EQ(byName->activeIndex(), 0);
  struct Case {
    float number;
    int index;
  };
  // Halves round away from zero; indices that name no child select nothing.
  const Case cases[] = {{0.0f, 0}, {-1.0f, 0}, {1.4f, 1}, {2.0f, 1},  {0.49f, 0},
                        {0.5f, 1}, {-0.4f, 0}, {1.5f, 0}, {1e10f, 0}, {NAN, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    n->propertyValue(c.number);
    artboard->advance(0.0f);
    EXPECT_EQ(byIndex->activeIndex(), c.index);
  }
  s->propertyValue("missing");
  artboard->advance(0.0f);
  EXPECT_EQ(byName->activeIndex(), 0);
  s->propertyValue("b2");
  artboard->advance(0.0f);
  EXPECT_EQ(byName->activeIndex(), 1);
  // Two-way: the active child's name goes back to the source.
  byName->activateChild(0);
  artboard->advance(0.0f);
  EXPECT_EQ(s->propertyValue(), "a2");
  artboard->bindViewModelInstance(nullptr);
}

struct Cards {
  rivetest::ImportOutcome outcome = load();
  std::vector<rive::rcp<rive::ViewModelInstance>> models;
  rive::ViewModelInstanceList list;

  // An item showing `x` in the card artboard.
  rive::rcp<rive::ViewModelInstanceListItem> card(float x) {
    auto vm = outcome.file->createViewModelInstance(outcome.file->viewModelAt(0));
    static_cast<rive::ViewModelInstanceNumber*>(vm->propertyValue("n"))->propertyValue(x);
    models.push_back(vm);
    return rive::newViewModelInstanceListItem(vm, outcome.file->artboard("card"));
  }
};

// Binds `target` to the cards' list and applies the bind once.
void bindList(rive::DataBind& bind, Cards& cards, rive::Core* target) {
  bind.propertyKey(0);
  bind.target(target);
  bind.source(&cards.list);
  bind.bind(nullptr);
  bind.update();
}

float dotX(const rive::ArtboardComponentList& list, size_t index) {
  rive::ArtboardInstance* instance = list.artboardInstance(index);
  return instance != nullptr ? rive::CoreSchema::getDoubleProperty(instance->objects()[1], kX) : NAN;
}

TEST(ListConsumers, AnArtboardListKeepsOneInstancePerItemThroughEditsOfItsList) {
  Cards cards;
  ASSERT_TRUE(cards.outcome.file) << cards.outcome.errors;
  auto one = cards.card(1), two = cards.card(2), three = cards.card(3);
  cards.list.addItem(one);
  cards.list.addItem(two);
  rive::ArtboardComponentList consumer;
  rive::DataBind bind;
  bindList(bind, cards, &consumer);
  ASSERT_EQ(consumer.itemCount(), 2u);
  EXPECT_FLOAT_EQ(dotX(consumer, 0), 1.0f) << "each instance is bound to its item";
  EXPECT_FLOAT_EQ(dotX(consumer, 1), 2.0f);
  rive::ArtboardInstance* first = consumer.artboardInstance(0);

  // Added, then moved to the front: the earlier items keep their instances.
  cards.list.addItem(three);
  cards.list.insertItem(0, cards.list.removeItem(2));
  bind.update();
  ASSERT_EQ(consumer.itemCount(), 3u);
  EXPECT_FLOAT_EQ(dotX(consumer, 0), 3.0f);
  EXPECT_EQ(consumer.artboardInstance(1), first);
  EXPECT_FLOAT_EQ(dotX(consumer, 2), 2.0f);

  // A value of an item moves its instance at the list's advance.
  static_cast<rive::ViewModelInstanceNumber*>(cards.models[0]->propertyValue("n"))->propertyValue(10);
  consumer.advanceComponent(0.0f, rive::kFrameAdvanceFlags);
  EXPECT_FLOAT_EQ(dotX(consumer, 1), 10.0f);

  // Removed: the rest stay; a refused insert changes nothing.
  cards.list.removeItem(1);
  EXPECT_FALSE(cards.list.insertItem(9, one));
  EXPECT_FALSE(cards.list.insertItem(0, nullptr));
  bind.update();
  ASSERT_EQ(consumer.itemCount(), 2u);
  EXPECT_EQ(consumer.realizedCount(), 2u);
  EXPECT_FLOAT_EQ(dotX(consumer, 0), 3.0f);
  EXPECT_FLOAT_EQ(dotX(consumer, 1), 2.0f);
  bind.source(nullptr);
}

TEST(ListConsumers, AMillionItemsRealizeOnlyWhatTheBudgetAllows) {
  Cards cards;
  ASSERT_TRUE(cards.outcome.file) << cards.outcome.errors;
  auto item = cards.card(4);
  while (cards.list.addItem(item)) {
  }
  rive::ArtboardComponentList consumer;
  rive::DataBind bind;
  bindList(bind, cards, &consumer);
  EXPECT_EQ(consumer.itemCount(), rive::ViewModelInstanceList::maxItems);
  EXPECT_EQ(consumer.realizedCount(), rive::ArtboardComponentList::maxRealized);
  EXPECT_EQ(consumer.artboardInstance(consumer.itemCount() - 1), nullptr);
  EXPECT_FALSE(consumer.realize(consumer.itemCount() - 1)) << "the budget is spent";
  consumer.recycle(0);
  EXPECT_TRUE(consumer.realize(consumer.itemCount() - 1));
  EXPECT_FLOAT_EQ(dotX(consumer, consumer.itemCount() - 1), 4.0f);
  bind.source(nullptr);
}

TEST(ListConsumers, AViewModelListAndAListPathTakeTheBoundItemsWhole) {
  Cards cards;
  ASSERT_TRUE(cards.outcome.file) << cards.outcome.errors;
  cards.list.addItem(cards.card(1));
  cards.list.addItem(cards.card(2));
  rive::ViewModelInstanceList target;
  target.addItem(cards.card(7));
  rive::ListPath path;
  rive::DataBind bind, pathBind;
  bindList(bind, cards, &target);
  bindList(pathBind, cards, &path);
  ASSERT_EQ(target.items().size(), 2u);
  EXPECT_EQ(target.item(1), cards.list.item(1));
  ASSERT_EQ(path.items().size(), 2u);
  EXPECT_EQ(path.items()[1].get(), cards.list.item(1));
  cards.list.removeItem(0);
  bind.update();
  pathBind.update();
  ASSERT_EQ(target.items().size(), 1u);
  EXPECT_EQ(target.item(0), cards.list.item(0));
  ASSERT_EQ(path.items().size(), 1u);
  EXPECT_EQ(path.items()[0].get(), cards.list.item(0));
  bind.source(nullptr);
  pathBind.source(nullptr);
}

// A plain list of `count` cards 40 high (card i shows i), measured into the
// virtualizer's model as one child; the window is 100 high.
struct VirtualCards {
  Cards cards;
  rive::ArtboardComponentList list;
  rive::DataBind bind;
  rive::ScrollVirtualizer virtualizer;
  std::vector<rive::VirtualizedList*> children{&list};

  explicit VirtualCards(int count, float tallItem = -1) {
    for (int i = 0; i < count; ++i) cards.list.addItem(cards.card(static_cast<float>(i)));
    bindList(bind, cards, &list);
    measure(tallItem);
  }
  ~VirtualCards() { bind.source(nullptr); }
  // Item `tall` (when not -1) is 100 high.
  void measure(int tall) {
    rive::ScrollItemModel& model = virtualizer.model();
    model.reset(0);
    model.beginChild();
    for (int i = 0; i < list.virtualItemCount(); ++i) model.addItem(i == tall ? 100.0f : 40.0f, 100);
    model.finish();
  }
  void show(float offset, int buffer = 0) {
    rive::ScrollWindow window;
    window.mainOffset = offset;
    window.extent = static_cast<float>(list.virtualItemCount()) * 40;
    window.viewport = 100;
    window.buffer = buffer;
    virtualizer.realizeVisible(children, window);
  }
  std::vector<int> realized() const {
    std::vector<int> out;
    list.realizedIndices(out);
    return out;
  }
};

TEST(ListVirtualization, OnlyTheItemsInTheWindowAndItsBufferAreRealized) {
  VirtualCards v(10000);
  ASSERT_TRUE(v.cards.outcome.file) << v.cards.outcome.errors;
  EXPECT_EQ(v.list.realizedCount(), rive::ArtboardComponentList::maxRealized) << "before the first pass";
  struct Case {
    float offset;
    int buffer;
    std::vector<int> realized;
    int firstVisible, lastVisible;
  } cases[] = {
      {0, 0, {0, 1, 2}, 0, 2},
      {-30, 0, {0, 1, 2, 3}, 0, 3},  // 30 to 130: item 3 starts at 120
      {-200000, 0, {5000, 5001, 5002}, 5000, 5002},
      {-200000, 2, {4998, 4999, 5000, 5001, 5002, 5003, 5004}, 5000, 5002},
      {-399900, 1, {9996, 9997, 9998, 9999}, 9997, 9999},  // the end: no lines after
      {-1, 0, {0, 1, 2}, 0, 2},                            // back at the start
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    v.show(c.offset, c.buffer);
    EXPECT_EQ(v.realized(), c.realized);
    for (int i : c.realized) {
      // Each realized instance shows its own item's data, wherever it was
      // recycled from, and sits at its line less the scroll position.
      EXPECT_FLOAT_EQ(dotX(v.list, static_cast<size_t>(i)), static_cast<float>(i));
      EXPECT_FLOAT_EQ(v.list.position(static_cast<size_t>(i)).y, static_cast<float>(i) * 40 + c.offset);
      EXPECT_EQ(v.list.visible(static_cast<size_t>(i)), i >= c.firstVisible && i <= c.lastVisible);
    }
    EXPECT_EQ(v.virtualizer.anchor().index, c.firstVisible);
  }
}

TEST(ListVirtualization, ItemsInBothWindowsKeepTheirInstances) {
  VirtualCards v(50);
  ASSERT_TRUE(v.cards.outcome.file) << v.cards.outcome.errors;
  v.show(-20);
  const rive::ArtboardInstance* second = v.list.artboardInstance(1);
  ASSERT_NE(second, nullptr);
  v.show(-60);
  EXPECT_EQ(v.realized(), (std::vector<int>{1, 2, 3}));  // 60 to 160
  EXPECT_EQ(v.list.artboardInstance(1), second) << "not recycled and realized again";
  EXPECT_EQ(v.list.artboardInstance(0), nullptr);
}

TEST(ListVirtualization, TheAnchorShiftsByTheGrowthAboveIt) {
  VirtualCards v(100);
  ASSERT_TRUE(v.cards.outcome.file) << v.cards.outcome.errors;
  v.show(-800);  // item 20 at the top
  ASSERT_EQ(v.virtualizer.anchor().index, 20);
  EXPECT_EQ(v.virtualizer.anchorShift(v.children), 0);
  struct Case {
    int tall;
    float shift;
  } cases[] = {{5, 60}, {20, 0}, {30, 0}, {-1, 0}};
  for (const Case& c : cases) {
    v.measure(c.tall);
    EXPECT_EQ(v.virtualizer.anchorShift(v.children), c.shift) << "item " << c.tall << " grew";
  }
  // The anchor follows its instance when the list moves it.
  v.measure(-1);
  v.cards.list.insertItem(0, v.cards.card(-1));
  v.bind.update();
  v.measure(-1);
  EXPECT_EQ(v.virtualizer.anchorShift(v.children), 40) << "its instance is item 21 now";
  // Without an anchor there is nothing to keep in place.
  rive::ScrollVirtualizer fresh;
  EXPECT_EQ(fresh.anchorShift(v.children), 0);
}
// View model 0 "main": t (number), items (list); 1 "card": n (number).
// Artboard "board" (main), with a transition bound to items when asked for;
// artboard "card" (card) shows main.t in its dot's x, past the item's own
// view model, and card.n in its y.
std::vector<uint8_t> hostScene(bool transition) {
  constexpr uint16_t tPList = 434, tTransition = 110, kY = 14;
  rivwriter::Writer w;
  w.object(tBackboard).end();
  w.object(tViewModel).stringProp(kVmName, "main").end();
  w.object(tPNumber).stringProp(kVmName, "t").end();
  w.object(tPList).stringProp(kVmName, "items").end();
  w.object(tViewModel).stringProp(kVmName, "card").end();
  w.object(tPNumber).stringProp(kVmName, "n").end();
  w.object(tArtboard).stringProp(kName, "board").uintProp(kViewModelId, 0).end();
  if (transition) {
    w.object(tTransition).uintProp(kParent, 0).end();
    w.object(tBind).uintProp(kBindKey, 0).bytesProp(kBindPath, {0, 1}).end();
  }
  w.object(tArtboard).stringProp(kName, "card").uintProp(kViewModelId, 1).end();
  w.object(tNode).uintProp(kParent, 0).stringProp(kName, "dot").end();
  w.object(tBind).uintProp(kBindKey, kX).bytesProp(kBindPath, {0, 0}).end();
  w.object(tBind).uintProp(kBindKey, kY).bytesProp(kBindPath, {1, 0}).end();
  return w.bytes();
}

// A scripted transition and a component list bind the artboard of an item
// under the context of the artboard that shows them, so that the item's
// binds reach the host's view model; bound to another instance that lists
// the same items, the host's items keep their instances and bind again under
// its new context (the old one is gone).
TEST(ListConsumers, ItemArtboardsBindUnderTheContextOfTheirHost) {
  for (const bool transition : {true, false}) {
    auto outcome = rivetest::importBytes(hostScene(transition));
    ASSERT_TRUE(outcome.file) << outcome.errors;
    const rive::File& file = *outcome.file;
    std::unique_ptr<rive::ArtboardInstance> board = file.artboardDefault();
    auto number = [](rive::ViewModelInstance* instance, const char* name) {
      return static_cast<rive::ViewModelInstanceNumber*>(instance->propertyValue(name));
    };
    auto items = [](rive::ViewModelInstance* instance) {
      return static_cast<rive::ViewModelInstanceList*>(instance->propertyValue("items"));
    };
    auto main = file.createViewModelInstance(file.viewModelAt(0));
    number(main.get(), "t")->propertyValue(5);
    for (float n : {1.0f, 2.0f}) {
      auto card = file.createViewModelInstance(file.viewModelAt(1));
      number(card.get(), "n")->propertyValue(n);
      items(main.get())->addItem(rive::newViewModelInstanceListItem(card, file.artboard("card")));
    }
    // A list is held by hand: told its host's context as an artboard tells
    // the consumers it holds, and fed its items by a bind of its own.
    rive::ArtboardComponentList list;
    rive::DataBind listBind;
    listBind.target(&list);
    auto host = [&](rive::ViewModelInstance* instance) {
      board->bindViewModelInstance(rive::ref_rcp(instance));
      if (transition) return;
      list.setHostDataContext(board->dataContext());
      list.rebindHostDataContext();
      listBind.source(instance != nullptr ? items(instance) : nullptr);
      listBind.bind(nullptr);
      listBind.update();
    };
    auto* scripted = transition ? board->find<rive::ScriptedTransition>("") : nullptr;
    // The first item's instance, after a frame of the board and its items.
    auto firstItem = [&]() -> rive::ArtboardInstance* {
      board->advance(0.0f);
      if (transition) return scripted->itemInstance(0);
      list.advanceComponent(0.0f, rive::kFrameAdvanceFlags);
      return list.artboardInstance(0);
    };
    host(main.get());
    if (transition) {
      ASSERT_NE(scripted, nullptr);
      scripted->activateChild(0);
    }
    rive::ArtboardInstance* item = firstItem();
    ASSERT_NE(item, nullptr) << transition;
    auto* dot = item->find<rive::Node>("dot");
    ASSERT_NE(dot, nullptr);
    EXPECT_EQ(dot->x(), 5.0f) << transition << ": the host's value";
    EXPECT_EQ(dot->y(), 1.0f) << transition << ": the item's own value";
    number(main.get(), "t")->propertyValue(6);
    EXPECT_EQ(firstItem(), item);
    EXPECT_EQ(dot->x(), 6.0f) << transition;

    auto other = file.createViewModelInstance(file.viewModelAt(0));
    number(other.get(), "t")->propertyValue(9);
    items(other.get())->updateList(items(main.get())->items());
    host(other.get());
    main = nullptr;
    EXPECT_EQ(firstItem(), item) << transition << ": the same items keep their instances";
    EXPECT_EQ(dot->x(), 9.0f) << transition << ": bound again under the new context";
    EXPECT_EQ(outcome.errors, "");
    listBind.source(nullptr);
  }
}
}  // namespace
