// A text bound to a view-model list: one run per item, its text and style
// from the item's values, and on-demand styles from the style artboards the
// items name, shared or made per item.
#include "text_support.hpp"
#include "rive/animation/layer_state.hpp"
#include "rive/animation/state_machine_instance.hpp"
#include "rive/artboard.hpp"
#include "rive/data_bind/data_context.hpp"
#include "rive/file.hpp"
#include "rive/text/shared_text_style.hpp"
#include "rive/text/text_style_global.hpp"
#include "rive/text/text_style_instance.hpp"
#include "rive/text/text_style_on_demand.hpp"
#include "rive/text/text_style_paint.hpp"
#include "rive/text/text_value_run.hpp"
#include "rive/viewmodel/view_model_instance_values.hpp"

namespace {
using namespace rivetest;

enum : uint16_t {
  tTextStyleGlobal = 1101,
  tStateMachine = 53,
  tLayer = 57,
  tAnimationState = 61,
  tEntryState = 63,
  tTransition = 65,
  tBoolInput = 59,
  tListener = 114,
  tBoolChange = 117,
  tViewModel = 435,
  tPString = 443,
  tPArtboard = 598,
  tPList = 434,
  tBind = 447,
  kStyleArtboardId = 493,
  kDefaultStateMachine = 236,
  kViewModelId = 583,
  kSmName = 138,
  kAnimationId = 149,
  kStateTo = 151,
  kVmName = 557,
  kSymbol = 875,
  kBindKey = 586,
  kBindPath = 588,
  kTargetId = 224,
  kListenerType = 225,
  kActionInput = 227,
  kBoolChangeValue = 228,
};
constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;

// View model 0 "host": items (list). View model 1 "item": name (symbol 13),
// text (symbol 14), art (symbol 17).
// Artboard 0 (view model 0): a text (1) bound to the list, with a local
// style "blue" (2, fill 3, colour 4), a local style "green" (5, 6, 7), an
// own run "A" in blue (8) and, when `global`, a global style naming
// artboard 1 (9). Artboard 1: a style paint in red, played by a machine
// with an animation state when `live`; when `listening`, its machine sets
// "on" when the pointer goes down on the runs that use it, and artboard 0
// gets a machine with no layers.
struct ListFile {
  bool global = false, live = false, listening = false;

  rivwriter::Writer writer() const {
    rivwriter::Writer w;
    w.object(23).end().object(tFontAsset).stringProp(kName, "font").end();
    w.object(tContents).bytesProp(kAssetBytes, dejaVu()).end();
    w.object(tViewModel).stringProp(kVmName, "host").end();
    w.object(tPList).stringProp(kVmName, "items").end();
    w.object(tViewModel).stringProp(kVmName, "item").end();
    w.object(tPString).stringProp(kVmName, "name").uintProp(kSymbol, 13).end();
    w.object(tPString).stringProp(kVmName, "text").uintProp(kSymbol, 14).end();
    w.object(tPArtboard).stringProp(kVmName, "art").uintProp(kSymbol, 17).end();

    w.object(tArtboard).stringProp(kName, "host").doubleProp(kWidth, 500).doubleProp(kHeight, 500);
    w.uintProp(kViewModelId, 0).end();
    w.object(tText).uintProp(kParent, 0).end();
    w.object(tBind).uintProp(kBindKey, kSizing).bytesProp(kBindPath, std::vector<uint8_t>{0, 0}).end();
    const std::pair<const char*, uint32_t> styles[] = {{"blue", kBlue}, {"green", kGreen}};
    for (int i = 0; i < 2; i++) {
      const uint32_t style = 2 + 3 * i;
      w.object(tTextStylePaint).uintProp(kParent, 1).stringProp(kName, styles[i].first);
      w.doubleProp(kFontSize, 20).uintProp(kFontAssetId, 0).end();
      w.object(tFill).uintProp(kParent, style).end();
      w.object(tSolidColor).uintProp(kParent, style + 1).colorProp(kColor, styles[i].second).end();
    }
    w.object(tTextValueRun).uintProp(kParent, 1).uintProp(kStyleId, 2).stringProp(kRunText, "A").end();
    if (global) w.object(tTextStyleGlobal).uintProp(kParent, 1).uintProp(kStyleArtboardId, 1).end();
    if (listening) w.object(tStateMachine).stringProp(kAnimName, "host").end();

    w.object(tArtboard).stringProp(kName, "style").doubleProp(kWidth, 100).doubleProp(kHeight, 100);
    if (live || listening) w.uintProp(kDefaultStateMachine, 0);
    w.end();
    w.object(tTextStylePaint).uintProp(kParent, 0).doubleProp(kFontSize, 30).uintProp(kFontAssetId, 0).end();
    w.object(tFill).uintProp(kParent, 1).end();
    w.object(tSolidColor).uintProp(kParent, 2).colorProp(kColor, kRed).end();
    if (live) {
      w.object(tLinearAnimation).stringProp(kAnimName, "idle").uintProp(kFps, 60).uintProp(kDuration, 60).end();
      w.object(tStateMachine).stringProp(kAnimName, "machine").end();
      w.object(tLayer).stringProp(kSmName, "layer").end();
      w.object(tEntryState).end();
      w.object(tTransition).uintProp(kStateTo, 1).end();
      w.object(tAnimationState).uintProp(kAnimationId, 0).end();
    }
    if (listening) {
      w.object(tStateMachine).stringProp(kAnimName, "listening").end();
      w.object(tBoolInput).stringProp(kSmName, "on").end();
      w.object(tLayer).stringProp(kSmName, "layer").end();
      w.object(tEntryState).end();
      w.object(tListener).uintProp(kTargetId, 99).uintProp(kListenerType, 2).end();
      w.object(tBoolChange).uintProp(kActionInput, 0).uintProp(kBoolChangeValue, 1).end();
    }
    return w;
  }
};

struct Item {
  std::string name, text;
  uint32_t art = 0xFFFFFFFF;
};

struct ListScene {
  ImportOutcome outcome;
  std::unique_ptr<rive::ArtboardInstance> artboard;
  rive::rcp<rive::ViewModelInstance> vm;
  rive::Text* text = nullptr;

  rive::ViewModelInstanceList* list() const {
    return static_cast<rive::ViewModelInstanceList*>(vm->propertyValue("items"));
  }
  void set(const std::vector<Item>& items) {
    std::vector<rive::rcp<rive::ViewModelInstanceListItem>> listed;
    for (const Item& item : items) {
      auto instance = outcome.file->createViewModelInstance(outcome.file->viewModelAt(1));
      static_cast<rive::ViewModelInstanceString*>(instance->propertyValue("name"))->propertyValue(item.name);
      static_cast<rive::ViewModelInstanceString*>(instance->propertyValue("text"))->propertyValue(item.text);
      static_cast<rive::ViewModelInstanceArtboard*>(instance->propertyValue("art"))->propertyValue(item.art);
      listed.push_back(rive::newViewModelInstanceListItem(instance, nullptr));
    }
    list()->updateList(listed);
    artboard->advance(0);
  }
  // The colour of each run, in run order, and the text shaped.
  std::vector<uint32_t> runColors() const {
    std::vector<uint32_t> out;
    for (rive::TextValueRun* run : text->runs())
      out.push_back(run->style() != nullptr && run->style()->is<rive::TextStylePaint>()
                        ? static_cast<rive::TextStylePaint*>(run->style())->fillColor()
                        : 0);
    return out;
  }
};

ListScene open(const ListFile& file) {
  static RecordingFactory factory;
  ListScene scene;
  scene.outcome = importBytes(file.writer().bytes(), &factory);
  if (!scene.outcome.file) return scene;
  scene.artboard = scene.outcome.file->artboardDefault();
  scene.vm = scene.outcome.file->createViewModelInstance(scene.outcome.file->viewModelAt(0));
  scene.artboard->bindViewModelInstance(scene.vm);
  scene.artboard->advance(0);
  scene.text = static_cast<rive::Text*>(scene.artboard->objects()[1]);
  return scene;
}

TEST(TextListItems, EachItemIsARunWithItsTextAndNamedStyle) {
  ListScene s = open(ListFile());
  ASSERT_TRUE(s.outcome.file) << s.outcome.errors;
  s.set({{"green", "bc"}, {"missing", "de"}, {"blue", "f"}});
  ASSERT_EQ(s.text->runs().size(), 4u);
  EXPECT_EQ(s.runColors(), (std::vector<uint32_t>{kBlue, kGreen, kBlue, kBlue}));
  EXPECT_EQ(s.text->runs()[1]->text(), "bc");
  EXPECT_EQ(s.text->runs()[3]->offset(), 5u);
  EXPECT_EQ(s.text->shaped().codePoints.size(), 6u);

  // An item's values drive its run as they change.
  rive::ViewModelInstance* second = s.list()->item(1)->viewModelInstance();
  static_cast<rive::ViewModelInstanceString*>(second->propertyValue("name"))->propertyValue("green");
  static_cast<rive::ViewModelInstanceString*>(second->propertyValue("text"))->propertyValue("xyz");
  s.artboard->advance(0);
  EXPECT_EQ(s.runColors(), (std::vector<uint32_t>{kBlue, kGreen, kGreen, kBlue}));
  EXPECT_EQ(s.text->shaped().codePoints.size(), 7u);

  // Fewer items drop their runs; the own run stays.
  s.set({{"green", "q"}});
  EXPECT_EQ(s.runColors(), (std::vector<uint32_t>{kBlue, kGreen}));
  s.set({});
  EXPECT_EQ(s.text->runs().size(), 1u);
  EXPECT_EQ(s.text->shaped().codePoints.size(), 1u);
}

TEST(TextListItems, ItemsNamingAStaticStyleArtboardShareOneStyle) {
  ListScene s = open(ListFile());
  ASSERT_TRUE(s.outcome.file) << s.outcome.errors;
  std::vector<Item> items(10, Item{"green", "x", 1});
  items[9].art = 0;  // the host holds no style paint of its own at the top: the name decides
  s.set(items);
  ASSERT_EQ(s.text->onDemandStyleCount(), 1u);
  EXPECT_TRUE(s.text->onDemandStyle(0)->isShared());
  std::vector<uint32_t> expected(10, kRed);
  expected.insert(expected.begin(), kBlue);
  expected.back() = kGreen;
  EXPECT_EQ(s.runColors(), expected);
  EXPECT_EQ(s.outcome.file->sharedTextStyles()->sharedStyleCount(), 1u);
  // No item uses it any more: released, and the shared style with it.
  s.set({{"green", "x"}});
  EXPECT_EQ(s.text->onDemandStyleCount(), 0u);
  EXPECT_EQ(s.outcome.file->sharedTextStyles()->sharedStyleCount(), 0u);

  // With a global style of the text for the same artboard, that one serves.
  ListScene g = open(ListFile{.global = true, .live = false});
  ASSERT_TRUE(g.outcome.file) << g.outcome.errors;
  g.set({{"", "x", 1}, {"", "y", 1}});
  EXPECT_EQ(g.text->onDemandStyleCount(), 0u);
  EXPECT_EQ(g.text->runs()[1]->styleReference(), g.artboard->objects()[9]);
  EXPECT_EQ(g.runColors(), (std::vector<uint32_t>{kBlue, kRed, kRed}));
}

TEST(TextListItems, ALiveStyleArtboardGetsAStyleForEachItem) {
  ListScene s = open(ListFile{.global = false, .live = true});
  ASSERT_TRUE(s.outcome.file) << s.outcome.errors;
  s.set({{"", "a", 1}, {"", "b", 1}, {"", "c", 1}, {"", "d", 1}, {"", "e", 1}});
  ASSERT_EQ(s.text->onDemandStyleCount(), 5u);
  for (size_t i = 0; i < 5; i++) {
    rive::TextStyleOnDemand* style = s.text->onDemandStyle(i);
    EXPECT_FALSE(style->isShared());
    ASSERT_NE(style->styleInstance(), nullptr);
    EXPECT_NE(style->styleInstance()->stateMachine(), nullptr);
    EXPECT_EQ(style->item(), s.list()->item(i)->viewModelInstance());
  }
  EXPECT_EQ(s.text->advanceState(), 0);
  EXPECT_EQ(s.runColors(), (std::vector<uint32_t>{kBlue, kRed, kRed, kRed, kRed, kRed}));
  // Shrinking to three keeps the first three items' styles.
  rive::TextStyleOnDemand* first = s.text->onDemandStyle(0);
  std::vector<rive::rcp<rive::ViewModelInstanceListItem>> kept(s.list()->items().begin(),
                                                               s.list()->items().begin() + 3);
  s.list()->updateList(kept);
  s.artboard->advance(0);
  EXPECT_EQ(s.text->runs().size(), 4u);
  EXPECT_EQ(s.text->onDemandStyleCount(), 3u);
  EXPECT_EQ(s.text->onDemandStyle(0), first);
  // The styles' machines play with the text's advances.
  s.artboard->advance(0.1f);
  for (size_t i = 0; i < 3; i++) {
    const rive::LayerState* state = s.text->onDemandStyle(i)->styleInstance()->stateMachine()->currentState(0);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->typeKey(), tAnimationState) << i;
  }
  RecordingRenderer renderer;
  s.artboard->draw(&renderer);
  EXPECT_EQ(renderer.paths().size(), 4u);  // the own run in blue, each item in its own style
}

// Each item's style binds under its item's instance over the host's context,
// which goes each time the host binds again or unbinds, after the text told
// its styles of the next one: no style keeps a context that went.
TEST(TextListItems, ItemStylesFollowEachContextTheirHostBinds) {
  ListScene s = open(ListFile{.global = false, .live = true});
  ASSERT_TRUE(s.outcome.file) << s.outcome.errors;
  s.set({{"", "a", 1}, {"", "b", 1}});
  ASSERT_EQ(s.text->onDemandStyleCount(), 2u);
  for (int round = 0; round < 4; round++) {
    SCOPED_TRACE(round);
    s.artboard->bindViewModelInstance(round == 2 ? nullptr : s.vm);
    s.artboard->advance(0);
    const rive::DataContext* host = s.artboard->dataContext();
    for (size_t i = 0; i < s.text->onDemandStyleCount(); i++) {
      const rive::DataContext* context = s.text->onDemandStyle(i)->styleInstance()->artboard()->dataContext();
      ASSERT_NE(context, nullptr);
      // The style's own context, its item's, then the host's (none unbound).
      ASSERT_NE(context->parent(), nullptr);
      EXPECT_EQ(context->parent()->viewModelInstance(), s.list()->item(i)->viewModelInstance());
      EXPECT_EQ(context->parent()->parent(), host);
    }
  }
  s.artboard.reset();
}

TEST(TextListItems, AnItemsStyleMachineHearsThePointerOverThatItemsRun) {
  ListScene s = open(ListFile{.listening = true});
  ASSERT_TRUE(s.outcome.file) << s.outcome.errors;
  s.set({{"", "a", 1}, {"", "b", 1}});
  ASSERT_EQ(s.text->onDemandStyleCount(), 2u);
  rive::StateMachineInstance machine(s.artboard->stateMachine(0), s.artboard.get());
  machine.advance(0);
  ASSERT_EQ(s.text->runs().size(), 3u);
  // Only the items' runs listen; the own run's style hears nothing.
  EXPECT_FALSE(s.text->runs()[0]->isHitTarget());
  ASSERT_TRUE(s.text->runs()[2]->isHitTarget());
  auto on = [&](size_t item) { return s.text->onDemandStyle(item)->listenerStateMachine()->getBool("on")->value(); };
  const rive::AABB first = s.text->runs()[1]->hitBounds();
  // Over the own run "A", left of the first item's.
  EXPECT_EQ(machine.pointerDown(rive::Vec2D(first.minX - 5, first.center().y)), rive::HitResult::none);
  EXPECT_FALSE(on(0));
  EXPECT_EQ(machine.pointerDown(first.center()), rive::HitResult::hit);
  EXPECT_TRUE(on(0));
  EXPECT_FALSE(on(1));
  EXPECT_EQ(machine.pointerDown(s.text->runs()[2]->hitBounds().center()), rive::HitResult::hit);
  EXPECT_TRUE(on(1));
}
}  // namespace
