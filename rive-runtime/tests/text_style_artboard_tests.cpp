// Style artboards: the analysis that decides whether a style artboard is
// shared, the file's shared instances and their consumers, style instances
// bound under the host's data context, values linked between instances and
// artboard values that switch a global style's artboard.
#include "text_support.hpp"
#include "rive/animation/state_machine_instance.hpp"
#include "rive/artboard.hpp"
#include "rive/data_bind/data_context.hpp"
#include "rive/file.hpp"
#include "rive/text/shared_text_style.hpp"
#include "rive/text/text_style_global.hpp"
#include "rive/text/text_style_instance.hpp"
#include "rive/text/text_style_paint.hpp"
#include "rive/text/text_value_run.hpp"
#include "rive/viewmodel/view_model_instance_values.hpp"
#include <cmath>
#include <functional>
#include <limits>

namespace {
using namespace rivetest;

enum : uint16_t {
  tTextStyleGlobal = 1101,
  tFeather = 533,
  tStateMachine = 53,
  tLayer = 57,
  tAnimationState = 61,
  tAnyState = 62,
  tEntryState = 63,
  tExitState = 64,
  tListener = 114,
  tBoolInput = 59,
  tBoolChange = 117,
  tViewModel = 435,
  tPNumber = 431,
  tPColor = 440,
  tPArtboard = 598,
  tInstance = 437,
  tColorValue = 426,
  tBind = 447,
  tFormula = 536,
  kStyleArtboardId = 493,
  kDefaultStateMachine = 236,
  kViewModelId = 583,
  kSmName = 138,
  kAnimationId = 149,
  kTargetId = 224,
  kListenerType = 225,
  kActionInput = 227,
  kBoolChangeValue = 228,
  kInner = 752,
  kVmName = 557,
  kPropertyFlags = 957,
  kInstanceViewModel = 566,
  kPropertyId = 554,
  kColorValueKey = 555,
  kBindKey = 586,
  kBindPath = 588,
  kBindConverter = 660,
  kConverterName = 662,
};
constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;

// View model 0 "host": c (colour), art (artboard). View model 1 "style": c
// (colour, with `styleFlags`), stored once with c blue.
// Artboard 0 "host" (view model 0): two texts, each a global style naming
// artboard 1 and a run ("HH", "HHHH") (objects 1-3 and 4-6). Artboard 1 "style": a
// style paint (1) with a fill (2) in red (3), then what `extra` writes.
// Artboard 2 "green": a style paint in green.
struct StyleFile {
  uint32_t styleViewModel = 0xFFFFFFFF;
  uint32_t styleFlags = 0;
  // The solid colour's bind path, when it has one, and its converter.
  std::vector<uint8_t> colorBind;
  int converter = -1;
  // The first global style bound to the host's artboard value.
  bool bindArtboard = false;
  // The host artboard gets a state machine with no layers.
  bool hostMachine = false;
  std::function<void(rivwriter::Writer&)> extra;

  rivwriter::Writer writer() const {
    rivwriter::Writer w;
    w.object(23).end().object(tFontAsset).stringProp(kName, "font").end();
    w.object(tContents).bytesProp(kAssetBytes, dejaVu()).end();
    w.object(tFormula).stringProp(kConverterName, "formula").end();
    w.object(tViewModel).stringProp(kVmName, "host").end();
    w.object(tPColor).stringProp(kVmName, "c").end();
    w.object(tPArtboard).stringProp(kVmName, "art").end();
    w.object(tViewModel).stringProp(kVmName, "style").end();
    w.object(tPColor).stringProp(kVmName, "c").uintProp(kPropertyFlags, styleFlags).end();
    w.object(tInstance).stringProp(kName, "stored").uintProp(kInstanceViewModel, 1).end();
    w.object(tColorValue).uintProp(kPropertyId, 0).colorProp(kColorValueKey, kBlue).end();

    w.object(tArtboard).stringProp(kName, "host").doubleProp(kWidth, 500).doubleProp(kHeight, 500);
    w.uintProp(kViewModelId, 0).end();
    for (int i = 0; i < 2; i++) {
      const uint32_t text = 1 + 3 * i;
      w.object(tText).uintProp(kParent, 0).doubleProp(kNodeY, 50.0 * i).end();
      w.object(tTextStyleGlobal).uintProp(kParent, text).uintProp(kStyleArtboardId, 1).end();
      if (bindArtboard && i == 0)
        w.object(tBind).uintProp(kBindKey, kStyleArtboardId).bytesProp(kBindPath, std::vector<uint8_t>{0, 1}).end();
      w.object(tTextValueRun)
          .uintProp(kParent, text)
          .uintProp(kStyleId, text + 1)
          .stringProp(kRunText, i == 0 ? "HH" : "HHHH")
          .end();
    }
    if (hostMachine) w.object(tStateMachine).stringProp(kAnimName, "host").end();

    w.object(tArtboard).stringProp(kName, "style").doubleProp(kWidth, 100).doubleProp(kHeight, 100);
    if (styleViewModel != 0xFFFFFFFF) w.uintProp(kViewModelId, styleViewModel);
    if (extra) w.uintProp(kDefaultStateMachine, 0);
    w.end();
    w.object(tTextStylePaint).uintProp(kParent, 0).doubleProp(kFontSize, 30).uintProp(kFontAssetId, 0).end();
    w.object(tFill).uintProp(kParent, 1).end();
    w.object(tSolidColor).uintProp(kParent, 2).colorProp(kColor, kRed).end();
    if (!colorBind.empty()) {
      w.object(tBind).uintProp(kBindKey, kColor).bytesProp(kBindPath, colorBind);
      if (converter >= 0) w.uintProp(kBindConverter, static_cast<uint32_t>(converter));
      w.end();
    }
    if (extra) extra(w);

    w.object(tArtboard).stringProp(kName, "green").doubleProp(kWidth, 100).doubleProp(kHeight, 100).end();
    w.object(tTextStylePaint).uintProp(kParent, 0).doubleProp(kFontSize, 30).uintProp(kFontAssetId, 0).end();
    w.object(tFill).uintProp(kParent, 1).end();
    w.object(tSolidColor).uintProp(kParent, 2).colorProp(kColor, kGreen).end();
    return w;
  }
};

// A default state machine of one layer holding `states` (animation states
// play animation 0, which the artboard then needs).
std::function<void(rivwriter::Writer&)> machine(std::vector<uint16_t> states,
                                                std::function<void(rivwriter::Writer&)> listeners = {}) {
  return [states, listeners](rivwriter::Writer& w) {
    for (uint16_t state : states)
      if (state == tAnimationState) {
        w.object(tLinearAnimation).stringProp(kAnimName, "idle").uintProp(kFps, 60).uintProp(kDuration, 60).end();
        break;
      }
    w.object(tStateMachine).stringProp(kAnimName, "machine").end();
    w.object(tLayer).stringProp(kSmName, "layer").end();
    for (uint16_t state : states) {
      w.object(state);
      if (state == tAnimationState) w.uintProp(kAnimationId, 0);
      w.end();
    }
    if (listeners) listeners(w);
  };
}

std::function<void(rivwriter::Writer&)> listener(uint32_t type, uint32_t target) {
  return machine({tEntryState, tAnyState, tExitState}, [=](rivwriter::Writer& w) {
    w.object(tListener).uintProp(kTargetId, target).uintProp(kListenerType, type).end();
  });
}

ImportOutcome load(const StyleFile& file) {
  static RecordingFactory factory;
  return importBytes(file.writer().bytes(), &factory);
}

StyleFile edit(const std::function<void(StyleFile&)>& change) {
  StyleFile file;
  change(file);
  return file;
}

rive::TextStyleGlobal* globalAt(rive::Artboard* artboard, size_t index) {
  return static_cast<rive::TextStyleGlobal*>(artboard->objects()[index]);
}

uint32_t drawnColor(rive::Artboard* artboard, size_t path = 0) {
  RecordingRenderer renderer;
  artboard->draw(&renderer);
  const auto paths = renderer.paths();
  return path < paths.size() ? paths[path]->paint.color : 0;
}

TEST(StyleArtboards, TheAnalysisSharesOnlyWhatCannotDifferBetweenTexts) {
  auto shape = [](rivwriter::Writer& w) { w.object(tShape).uintProp(kParent, 0).end(); };
  auto feather = [](bool inner) {
    return [inner](rivwriter::Writer& w) { w.object(tFeather).uintProp(kParent, 2).boolProp(kInner, inner).end(); };
  };
  struct Case {
    const char* what;
    StyleFile file;
    bool shareable, needsDataContext, pointerListeners, live;
  } cases[] = {
      {"a style paint with a solid fill", StyleFile(), true, false, false, false},
      {"a shape", edit([&](StyleFile& f) { f.extra = shape; }), false, false, false, false},
      {"an outer feather", edit([&](StyleFile& f) { f.extra = feather(false); }), true, false, false, false},
      {"an inner feather", edit([&](StyleFile& f) { f.extra = feather(true); }), false, false, false, false},
      {"a bind to its own view model", edit([&](StyleFile& f) {
         f.styleViewModel = 1;
         f.colorBind = {1, 0};
       }),
       true, false, false, false},
      {"a property kept in step", edit([&](StyleFile& f) {
         f.styleViewModel = 1;
         f.styleFlags = 1;
       }),
       false, false, false, false},
      {"a property with flags 2", edit([&](StyleFile& f) {
         f.styleViewModel = 1;
         f.styleFlags = 2;
       }),
       false, false, false, false},
      {"a property with flags 4", edit([&](StyleFile& f) {
         f.styleViewModel = 1;
         f.styleFlags = 4;
       }),
       true, false, false, false},
      {"a bind to the host's view model", edit([&](StyleFile& f) {
         f.styleViewModel = 1;
         f.colorBind = {0, 0};
       }),
       false, true, false, false},
      {"a formula converter", edit([&](StyleFile& f) {
         f.styleViewModel = 1;
         f.colorBind = {1, 0};
         f.converter = 0;
       }),
       false, false, false, false},
      {"entry, any and exit states", edit([&](StyleFile& f) {
         f.extra = machine({tEntryState, tAnyState, tExitState});
       }),
       true, false, false, false},
      {"an animation state", edit([&](StyleFile& f) {
         f.extra = machine({tEntryState, tAnimationState});
       }),
       false, false, false, true},
      {"a listener on its own fill", edit([&](StyleFile& f) { f.extra = listener(1, 2); }), false, false, false, true},
      {"a pointer listener outside", edit([&](StyleFile& f) { f.extra = listener(1, 99); }), false, false, true, true},
      {"an event listener outside", edit([&](StyleFile& f) { f.extra = listener(5, 99); }), false, false, false, true},
  };
  for (const Case& c : cases) {
    auto outcome = load(c.file);
    ASSERT_TRUE(outcome.file) << c.what << outcome.errors;
    rive::SharedTextStyleCache* cache = outcome.file->sharedTextStyles();
    const rive::StyleArtboardFlags flags = cache->flagsFor(outcome.file->artboard(1));
    EXPECT_EQ(flags.shareable, c.shareable) << c.what;
    EXPECT_EQ(flags.needsDataContext, c.needsDataContext) << c.what;
    EXPECT_EQ(flags.pointerListeners, c.pointerListeners) << c.what;
    EXPECT_EQ(flags.liveStateMachine, c.live) << c.what;
    EXPECT_EQ(cache->anyStyleHasPointerListeners(), c.pointerListeners) << c.what;
  }
  EXPECT_FALSE(rive::analyzeStyleArtboard(nullptr, nullptr).shareable);
}

TEST(StyleArtboards, TextsShareOneInstanceWhileAHandleHoldsIt) {
  auto outcome = load(StyleFile{});
  ASSERT_TRUE(outcome.file) << outcome.errors;
  rive::SharedTextStyleCache* cache = outcome.file->sharedTextStyles();
  auto first = outcome.file->artboardDefault();
  first->advance(0);
  rive::TextStyleGlobal* a = globalAt(first.get(), 2);
  rive::TextStyleGlobal* b = globalAt(first.get(), 5);
  ASSERT_TRUE(a->isShared());
  EXPECT_EQ(a->styleInstance(), b->styleInstance());
  EXPECT_EQ(a->styleStateMachine(), nullptr);
  EXPECT_EQ(cache->sharedStyleCount(), 1u);
  EXPECT_EQ(drawnColor(first.get(), 0), kRed);
  EXPECT_EQ(drawnColor(first.get(), 1), kRed);
  // Each text draws its own glyphs with the shared paints (the later text
  // draws first).
  {
    RecordingRenderer renderer;
    first->draw(&renderer);
    const auto paths = renderer.paths();
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_GT(paths[0]->path.bounds().width(), 1.5f * paths[1]->path.bounds().width());
  }

  // Another host instance joins the same shared style.
  auto second = outcome.file->artboardDefault();
  second->advance(0);
  EXPECT_EQ(globalAt(second.get(), 2)->styleInstance(), a->styleInstance());
  rive::TextStylePaint* style = a->paintStyle();
  ASSERT_NE(style, nullptr);

  // A change of the shared style lays out every text that uses it.
  rive::Text* text = static_cast<rive::Text*>(second->objects()[4]);
  const uint64_t shapes = text->shapeCount();
  const float width = text->lines()[0].lines[0].width;
  style->fontSize(60);
  second->advance(0);
  EXPECT_EQ(text->shapeCount(), shapes + 1);
  EXPECT_NEAR(text->lines()[0].lines[0].width, 2 * width, 0.5f);

  // A different render factory gets its own shared style.
  RecordingFactory otherFactory;
  rive::SharedTextStyleHandle other = cache->acquire(outcome.file->artboard(1), &otherFactory, text);
  ASSERT_TRUE(other);
  EXPECT_NE(other.style()->artboard(), a->styleInstance());
  EXPECT_EQ(cache->sharedStyleCount(), 2u);
  other.reset();
  EXPECT_EQ(cache->sharedStyleCount(), 1u);

  // The style lives while one text holds it.
  first.reset();
  EXPECT_EQ(cache->sharedStyleCount(), 1u);
  second.reset();
  EXPECT_EQ(cache->sharedStyleCount(), 0u);

  // A handle let go of after its file is gone does not reach the cache.
  auto third = outcome.file->artboardDefault();
  rive::SharedTextStyleHandle late =
      cache->acquire(outcome.file->artboard(1), &otherFactory, static_cast<rive::Component*>(third->objects()[1]));
  ASSERT_TRUE(late);
  third.reset();
  outcome.file = nullptr;
  late.reset();
  EXPECT_FALSE(late);
}

TEST(StyleArtboards, AStyleArtboardBindsUnderItsHostsDataContext) {
  // The style's colour is bound to the host's view model (0, property 0).
  StyleFile spec = edit([&](StyleFile& f) {
    f.styleViewModel = 1;
    f.colorBind = {0, 0};
  });
  auto outcome = load(spec);
  ASSERT_TRUE(outcome.file) << outcome.errors;
  auto host = outcome.file->artboardDefault();
  rive::TextStyleGlobal* global = globalAt(host.get(), 2);
  ASSERT_FALSE(global->isShared());
  EXPECT_NE(globalAt(host.get(), 5)->styleInstance(), global->styleInstance());
  EXPECT_EQ(global->advanceState(), 0);

  auto vm = outcome.file->createViewModelInstance(outcome.file->viewModelAt(0));
  auto* color = static_cast<rive::ViewModelInstanceColor*>(vm->propertyValue("c"));
  color->propertyValue(kGreen);
  host->bindViewModelInstance(vm);
  host->advance(0);
  EXPECT_EQ(drawnColor(host.get()), kGreen);
  color->propertyValue(kBlue);
  host->advance(0);
  EXPECT_EQ(drawnColor(host.get()), kBlue);
  EXPECT_EQ(drawnColor(host.get(), 1), kBlue);

  // Unbound, the style keeps what it last took and lets go of the context.
  host->bindViewModelInstance(nullptr);
  color->propertyValue(kRed);
  host->advance(0);
  EXPECT_EQ(drawnColor(host.get()), kBlue);
  ASSERT_NE(global->styleInstance()->dataContext(), nullptr);
  EXPECT_EQ(global->styleInstance()->dataContext()->parent(), nullptr);
}

TEST(StyleArtboards, AStyleMachinesOutsideListenersHearTheRunsOfItsText) {
  // The style's machine sets "on" when the pointer goes down on a target
  // outside its artboard (99), and "own" on its own fill (2).
  StyleFile spec = edit([&](StyleFile& f) {
    f.hostMachine = true;
    f.extra = [](rivwriter::Writer& w) {
      w.object(tStateMachine).stringProp(kAnimName, "machine").end();
      w.object(tBoolInput).stringProp(kSmName, "on").end();
      w.object(tBoolInput).stringProp(kSmName, "own").end();
      w.object(tLayer).stringProp(kSmName, "layer").end();
      w.object(tEntryState).end().object(tAnyState).end().object(tExitState).end();
      for (uint32_t input = 0; input < 2; input++) {
        w.object(tListener).uintProp(kTargetId, input == 0 ? 99 : 2).uintProp(kListenerType, 2).end();
        w.object(tBoolChange).uintProp(kActionInput, input).uintProp(kBoolChangeValue, 1).end();
      }
    };
  });
  auto outcome = load(spec);
  ASSERT_TRUE(outcome.file) << outcome.errors;
  auto host = outcome.file->artboardDefault();
  ASSERT_EQ(host->stateMachineCount(), 1u);
  rive::StateMachineInstance machine(host->stateMachine(0), host.get());
  machine.advance(0);
  rive::TextStyleGlobal* styles[2] = {globalAt(host.get(), 2), globalAt(host.get(), 5)};
  ASSERT_TRUE(styles[0]->hasPointerListeners());
  ASSERT_NE(styles[0]->listenerStateMachine(), styles[1]->listenerStateMachine());
  auto value = [&](int style, const char* input) {
    return styles[style]->listenerStateMachine()->getBool(input)->value();
  };
  // "HH" (30 px DejaVu, about 45 wide) at y 0, "HHHH" (about 90) at y 50.
  EXPECT_EQ(machine.pointerDown(rive::Vec2D(70, 15)), rive::HitResult::none);
  EXPECT_FALSE(value(0, "on"));
  EXPECT_EQ(machine.pointerDown(rive::Vec2D(70, 65)), rive::HitResult::hit);
  EXPECT_TRUE(value(1, "on"));
  EXPECT_FALSE(value(0, "on"));
  EXPECT_EQ(machine.pointerDown(rive::Vec2D(10, 15)), rive::HitResult::hit);
  EXPECT_TRUE(value(0, "on"));
  EXPECT_FALSE(value(0, "own"));
  EXPECT_FALSE(value(1, "own"));
  EXPECT_EQ(machine.pointerDown(rive::Vec2D(300, 300)), rive::HitResult::none);
}

TEST(StyleArtboards, AStyleWithItsOwnViewModelShowsItsDefaults) {
  // Bound to its own view model: shared, with the stored instance's blue.
  StyleFile spec = edit([&](StyleFile& f) {
    f.styleViewModel = 1;
    f.colorBind = {1, 0};
  });
  auto drawn = importAndDraw(spec.writer());
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  EXPECT_TRUE(globalAt(drawn->artboard.get(), 2)->isShared());
  EXPECT_EQ(drawnColor(drawn->artboard.get()), kBlue);
}

TEST(StyleArtboards, AnArtboardValueSwitchesTheStyleArtboard) {
  auto outcome = load(StyleFile{});
  ASSERT_TRUE(outcome.file) << outcome.errors;
  auto host = outcome.file->artboardDefault();
  host->advance(0);
  rive::TextStyleGlobal* global = globalAt(host.get(), 2);
  rive::ViewModelInstanceArtboard value;
  struct Step {
    uint32_t index;
    uint32_t color;
  } steps[] = {
      {2, kGreen},         // the green artboard
      {0, kGreen},         // the host itself: refused
      {7, kGreen},         // no such artboard
      {0xFFFFFFFF, kRed},  // no index: the referenced artboard
  };
  for (const Step& step : steps) {
    value.propertyValue(step.index);
    global->updateArtboard(&value);
    host->advance(0);
    // The later text draws first; it keeps its style.
    EXPECT_EQ(drawnColor(host.get(), 1), step.color) << step.index;
    EXPECT_EQ(drawnColor(host.get(), 0), kRed) << step.index;
  }
  // The same artboard again instances nothing anew.
  rive::ArtboardInstance* instance = global->styleInstance();
  global->updateArtboard(&value);
  EXPECT_EQ(global->styleInstance(), instance);

  // Through a bind of the host's view model.
  auto bound = load(edit([](StyleFile& f) { f.bindArtboard = true; }));
  ASSERT_TRUE(bound.file) << bound.errors;
  auto boundHost = bound.file->artboardDefault();
  auto vm = bound.file->createViewModelInstance(bound.file->viewModelAt(0));
  static_cast<rive::ViewModelInstanceArtboard*>(vm->propertyValue("art"))->propertyValue(2);
  boundHost->bindViewModelInstance(vm);
  boundHost->advance(0);
  EXPECT_EQ(drawnColor(boundHost.get(), 1), kGreen);
  EXPECT_EQ(drawnColor(boundHost.get(), 0), kRed);
}

// The host's context goes each time the host binds again or unbinds, after it
// told its styles of the next one: a style never binds under, nor keeps, a
// context that went, whether it binds again with its host, switches its
// artboard to one that is instanced anew under the host's context, or goes
// with the host.
TEST(StyleArtboards, AStyleFollowsEachContextItsHostBindsAndKeepsNoneThatWent) {
  StyleFile spec = edit([&](StyleFile& f) {
    f.styleViewModel = 1;
    f.colorBind = {0, 0};
    f.bindArtboard = true;
  });
  auto outcome = load(spec);
  ASSERT_TRUE(outcome.file) << outcome.errors;
  auto host = outcome.file->artboardDefault();
  // The second text's style is bound, so it has an instance of its own.
  ASSERT_FALSE(globalAt(host.get(), 5)->isShared());
  auto make = [&](uint32_t color, uint32_t art) {
    auto vm = outcome.file->createViewModelInstance(outcome.file->viewModelAt(0));
    static_cast<rive::ViewModelInstanceColor*>(vm->propertyValue("c"))->propertyValue(color);
    static_cast<rive::ViewModelInstanceArtboard*>(vm->propertyValue("art"))->propertyValue(art);
    return vm;
  };
  constexpr uint32_t kStyle = 0xFFFFFFFF, kGreenArtboard = 2;
  auto blue = make(kBlue, kStyle);
  struct Step {
    const char* what;
    rive::rcp<rive::ViewModelInstance> vm;
    uint32_t first, second;  // the colours the two texts draw
  } steps[] = {
      {"bound", make(kGreen, kStyle), kGreen, kGreen},
      {"another instance", blue, kBlue, kBlue},
      {"the same instance again", blue, kBlue, kBlue},
      {"the first style switched to the green artboard", make(kRed, kGreenArtboard), kGreen, kRed},
      {"switched back, instanced anew", make(kBlue, kStyle), kBlue, kBlue},
      {"unbound", nullptr, kBlue, kBlue},
      {"bound again", make(kGreen, kStyle), kGreen, kGreen},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    host->bindViewModelInstance(step.vm);
    host->advance(0);
    host->advance(0);
    // The later text draws first.
    EXPECT_EQ(drawnColor(host.get(), 1), step.first);
    EXPECT_EQ(drawnColor(host.get(), 0), step.second);
    for (size_t index : {2, 5}) {
      rive::TextStyleGlobal* global = globalAt(host.get(), index);
      if (global->isShared()) continue;
      ASSERT_NE(global->styleInstance()->dataContext(), nullptr);
      EXPECT_EQ(global->styleInstance()->dataContext()->parent(), host->dataContext()) << index;
    }
  }
  // Goes while bound: the styles go before the context they are under.
  host.reset();
}

// Values linked from another instance: kept in step when their property
// says so (flags 1 or 3), else copied once.
TEST(StyleArtboards, LinkedValuesFollowTheirSourceWhenTheirPropertyAsks) {
  for (uint32_t flags : {0u, 1u, 2u, 3u}) {
    StyleFile spec = edit([&](StyleFile& f) {
      f.styleViewModel = 1;
      f.styleFlags = flags;
      f.colorBind = {1, 0};
    });
    auto outcome = load(spec);
    ASSERT_TRUE(outcome.file) << outcome.errors;
    rive::ViewModel* style = outcome.file->viewModelAt(1);
    auto own = outcome.file->createViewModelInstance(style);
    auto source = outcome.file->createViewModelInstance(style);
    auto* sourceColor = static_cast<rive::ViewModelInstanceColor*>(source->propertyValue("c"));
    auto* ownColor = static_cast<rive::ViewModelInstanceColor*>(own->propertyValue("c"));
    sourceColor->propertyValue(kGreen);
    rive::TextStyleInstance instance(outcome.file->artboard(1), outcome.file->factory(), own, false, nullptr);
    ASSERT_NE(instance.paintStyle(), nullptr);
    instance.linkValues(source);
    const bool linked = flags == 1 || flags == 3;
    EXPECT_EQ(instance.linkCount(), linked ? 1u : 0u) << flags;
    EXPECT_EQ(ownColor->propertyValue(), kGreen) << flags;
    EXPECT_FALSE(instance.syncValues()) << flags;
    sourceColor->propertyValue(kBlue);
    EXPECT_EQ(instance.syncValues(), linked) << flags;
    EXPECT_EQ(ownColor->propertyValue(), linked ? kBlue : kGreen) << flags;
    instance.bindDataContext(nullptr, false);
    instance.update();
    EXPECT_EQ(instance.paintStyle()->fillColor(), linked ? kBlue : kGreen) << flags;
  }
}
}  // namespace
