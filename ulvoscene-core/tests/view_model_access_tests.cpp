// The host's access to the bound view-model instance: paths through nested
// view models and list items, writes that happen only on a change, string
// reads that answer the size needed, the trigger watchers' counts and their
// depth, and the image-asset and list-item writes with their refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "rive/data_bind/data_context.hpp"
#include "rive/file.hpp"
#include "rive/generated/all_types.hpp"
#include "rive/viewmodel/view_model.hpp"
#include "rive/viewmodel/view_model_instance.hpp"
#include "rive/viewmodel/view_model_instance_values.hpp"
#include "rivwriter/riv_writer.hpp"
#include "test_scenes.h"
#include "view_model_access.h"

namespace {
using ulvo::testing_scenes::Engine;

// Names starting with t are record types, those starting with k property keys. The numbers are
// local to this file: tImage is 585 here, a view-model property, but 100 in test_scenes.cpp.
enum : uint16_t {
  tViewModel = 435,
  tNumber = 431,
  tNested = 436,
  tString = 443,
  tTrigger = 502,
  tList = 434,
  tBool = 448,
  tImage = 585,
  tInstance = 437,
  tStringValue = 433,
  kName = 4,
  kWidth = 7,
  kHeight = 8,
  kVmName = 557,
  kReference = 565,
  kViewModelId = 566,
  kPropertyId = 554,
  kString = 561,
  kAssetName = 203,
  kAssetId = 204,
  kNumberValue = 575,
  kArtboardViewModel = 583,
  tNumberValue = 442,
};

// View models: 0 root (title, cards, card, go, n, on, img, deep,
// ulvoRayTracingLevel; stored instances "one", whose level is 7, and "two"),
// 1 card (title, with a stored instance "stored"), 2 to 11 a chain in which
// each has a trigger t and the next in n. The artboard's view model is root
// unless `bound` is false.
std::vector<uint8_t> viewModelScene(bool bound = true) {
  // The two file assets come first and in this order: the picture is asset 0 and the font asset 1,
  // which the image-asset test uses as its accepted and its refused index.
  rivwriter::Writer w;
  w.object(23)
      .end()
      .object(105)
      .stringProp(kAssetName, "picture")
      .uintProp(kAssetId, 1)
      .end()
      .object(141)
      .stringProp(kAssetName, "font")
      .uintProp(kAssetId, 2)
      .end();
  // Adds a property to the view model written last. `reference` is the index of the view model
  // that a nested property holds; -1 leaves it out, since 0 would mean the root.
  auto property = [&](uint16_t type, const char* name, int reference = -1) {
    w.object(type).stringProp(kVmName, name);
    if (reference >= 0) w.uintProp(kReference, static_cast<uint32_t>(reference));
    w.end();
  };
  w.object(tViewModel).stringProp(kVmName, "root").end();
  // The order sets the property ids that stored values refer to: title is 0, cards 1, card 2 and
  // so on up to ulvoRayTracingLevel at 8. A property inserted in between would send the stored 7
  // below to the wrong one.
  property(tString, "title");
  property(tList, "cards");
  property(tNested, "card", 1);
  property(tTrigger, "go");
  property(tNumber, "n");
  property(tBool, "on");
  property(tImage, "img");
  property(tNested, "deep", 2);
  property(tNumber, "ulvoRayTracingLevel");
  // Values belong to the instance written before them. "one" becomes stored instance 0 and "two"
  // 1, the numbers that the tests pass to UlvoScene_SetViewModelInstance.
  w.object(tInstance)
      .stringProp(kName, "one")
      .uintProp(kViewModelId, 0)
      .end()
      .object(tStringValue)
      .uintProp(kPropertyId, 0)
      .stringProp(kString, "one")
      .end()
      .object(tNumberValue)
      .uintProp(kPropertyId, 8)
      .doubleProp(kNumberValue, 7)
      .end()
      .object(tInstance)
      .stringProp(kName, "two")
      .uintProp(kViewModelId, 0)
      .end()
      .object(tStringValue)
      .uintProp(kPropertyId, 0)
      .stringProp(kString, "two")
      .end();
  // Property ids start again at 0 in each view model, so the stored title below is property 0 of
  // the card, not of the root.
  w.object(tViewModel).stringProp(kVmName, "card").end();
  property(tString, "title");
  w.object(tInstance)
      .stringProp(kName, "stored")
      .uintProp(kViewModelId, 1)
      .end()
      .object(tStringValue)
      .uintProp(kPropertyId, 0)
      .stringProp(kString, "from the file")
      .end();
  // Each level refers to the next one before that is written, so the loop index must equal the
  // view model's index in the file. Level 11 gets no "n" and ends the chain.
  for (int i = 2; i <= 11; i++) {
    w.object(tViewModel).stringProp(kVmName, "level" + std::to_string(i)).end();
    property(tTrigger, "t");
    if (i < 11) property(tNested, "n", i + 1);
  }
  w.object(1).stringProp(kName, "main").doubleProp(kWidth, 32).doubleProp(kHeight, 32);
  if (bound) w.uintProp(kArtboardViewModel, 0);
  w.end();
  return w.bytes();
}

// Binds a fresh root instance with three cards titled c0, c1, c2.
void bindRoot(const Engine& engine) {
  // Replaces the engine's instance directly, without going through the artboard or the load, so a
  // test starts from known list items and from trigger counts of 0. The file must have been loaded
  // from viewModelScene(), because view models 0 and 1 are taken to be root and card.
  rive::File& file = *engine->file;
  // The watchers were set on the old instance, so they go before the assignment below can release
  // it. New ones are set last, on the new instance, with the root as depth 0.
  engine->dropTriggerWatchers();
  engine->viewModelInstance = file.createViewModelInstance(file.viewModelAt(0));
  auto* cards = static_cast<rive::ViewModelInstanceList*>(engine->viewModelInstance->propertyValue("cards"));
  for (int i = 0; i < 3; i++) {
    auto card = file.createViewModelInstance(file.viewModelAt(1));
    static_cast<rive::ViewModelInstanceString*>(card->propertyValue("title"))->propertyValue("c" + std::to_string(i));
    cards->addItem(rive::newViewModelInstanceListItem(std::move(card), nullptr));
  }
  engine->watchTriggers(engine->viewModelInstance.get(), 0);
}

std::string readString(const Engine& engine, const char* path) {
  char text[64];
  return UlvoScene_VMGetString(engine, path, text, sizeof(text)) ? text : "<none>";
}

// The load binds the artboard's view model: the instance the host asked for
// when the view model has it, else the default one; each new binding starts
// the trigger counts again.
TEST(ViewModelAccess, TheLoadBindsTheArtboardsViewModelAndTheHostChoosesItsInstance) {
  Engine engine;
  ASSERT_EQ(engine.load(viewModelScene()), 0);
  ASSERT_TRUE(engine->viewModelInstance);
  EXPECT_EQ(engine->artboard->viewModelInstance(), engine->viewModelInstance.get());
  EXPECT_EQ(engine->boundViewModelIndex, 0);
  EXPECT_EQ(engine->boundInstanceIndex, 0);
  EXPECT_EQ(readString(engine, "title"), "one");
  float level = -1;
  EXPECT_EQ(UlvoScene_VMGetNumber(engine, "ulvoRayTracingLevel", &level), 1);
  EXPECT_EQ(level, 0.0f) << "no ray tracing on Direct3D 11";
  // A second instance made from the same stored data still has 7, so the load changed only its own
  // bound instance and not the file's.
  const rive::rcp<rive::ViewModelInstance> one = engine->file->createViewModelInstanceAt(0, 0);
  auto* stored = static_cast<rive::ViewModelInstanceNumber*>(one->propertyValue("ulvoRayTracingLevel"));
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->propertyValue(), 7.0f) << "the file's value, which the load wrote over";

  int32_t count = -1;
  for (int i = 0; i < 3; i++) UlvoScene_VMFireTrigger(engine, "go");
  EXPECT_EQ(UlvoScene_VMGetTrigger(engine, "go", &count), 1);
  EXPECT_EQ(count, 3);
  // Instance 0 is already bound, so the watchers stay and the count goes on from 3 to 5. A fresh
  // binding would have given 2.
  UlvoScene_SetViewModelInstance(engine, 0);
  for (int i = 0; i < 2; i++) UlvoScene_VMFireTrigger(engine, "go");
  EXPECT_EQ(UlvoScene_VMGetTrigger(engine, "go", &count), 1);
  EXPECT_EQ(count, 5) << "asking for the bound instance again binds nothing";
  UlvoScene_SetViewModelInstance(engine, 1);
  EXPECT_EQ(readString(engine, "title"), "two");
  EXPECT_EQ(UlvoScene_VMGetTrigger(engine, "go", &count), 1);
  EXPECT_EQ(count, 0);
  // The index kept is the one the host asked for, not the one that was found: boundInstanceIndex
  // reads 7 while the values are those of "one".
  UlvoScene_SetViewModelInstance(engine, 7);
  EXPECT_EQ(readString(engine, "title"), "one") << "no instance 7: the default";
  EXPECT_EQ(engine->boundInstanceIndex, 7);

  // A machine gets the binding too; a reset binds a fresh instance.
  UlvoScene_VMSetString(engine, "title", "edited");
  EXPECT_EQ(UlvoScene_ResetArtboard(engine), 0);
  EXPECT_EQ(readString(engine, "title"), "one");
  EXPECT_EQ(engine->artboard->viewModelInstance(), engine->viewModelInstance.get());

  Engine unbound;
  ASSERT_EQ(unbound.load(viewModelScene(false)), 0);
  EXPECT_FALSE(unbound->viewModelInstance);
  EXPECT_EQ(unbound->boundViewModelIndex, -1);
  EXPECT_EQ(readString(unbound, "title"), "<none>");
}

// A bind that stops short (here the file's view models no longer hold the
// artboard's) unbinds the machine with the artboard: neither keeps the
// context the artboard let go of. The scene goes on advancing and drawing
// unbound, and the next bind binds both to the new instance.
TEST(ViewModelAccess, ABindThatStopsShortUnbindsTheMachineWithTheArtboard) {
  ulvo::testing_scenes::SceneSpec spec;
  spec.stateMachine = true;
  spec.viewModel = 0;
  spec.viewModels = [](rivwriter::Writer& w) {
    w.object(tViewModel).stringProp(kVmName, "root").end();
    w.object(tString).stringProp(kVmName, "title").end();
    for (const char* name : {"one", "two"})
      w.object(tInstance)
          .stringProp(kName, name)
          .uintProp(kViewModelId, 0)
          .end()
          .object(tStringValue)
          .uintProp(kPropertyId, 0)
          .stringProp(kString, name)
          .end();
  };
  // Loaded only for its file, which has no view models; it is lent to the other engine below to
  // make a bind stop short.
  Engine unbound;
  ASSERT_EQ(unbound.load(ulvo::testing_scenes::scene()), 0);
  ASSERT_TRUE(unbound->file->viewModels().empty());
  Engine engine;
  // The texture asked for here sets the 64 × 64 size that the pixel buffer further down is made
  // for.
  ASSERT_NE(UlvoScene_GetSharedTextureHandle(engine, 64, 64), nullptr);
  ASSERT_EQ(engine.load(ulvo::testing_scenes::scene(spec)), 0);
  UlvoScene_SetActiveStateMachine(engine, 0);
  ASSERT_TRUE(engine->stateMachine);
  // Null both when the machine has no context and when its context holds no instance, so the check
  // after the short bind covers either outcome.
  auto machineInstance = [&] {
    const rive::DataContext* context = engine->stateMachine->dataContext();
    return context != nullptr ? context->viewModelInstance() : nullptr;
  };
  ASSERT_EQ(engine->stateMachine->dataContext(), engine->artboard->dataContext());
  ASSERT_EQ(machineInstance(), engine->viewModelInstance.get());

  // The artboard (and its file) stays; the bind reads the other file.
  rive::rcp<rive::File> own = engine->file;
  // `own` holds a reference to the real file during the swap, so the artboard's file outlives it.
  // The swap lasts for this one call; later calls need the real file back.
  engine->file = unbound->file;
  UlvoScene_SetViewModelInstance(engine, 1);
  engine->file = std::move(own);
  EXPECT_FALSE(engine->viewModelInstance);
  EXPECT_EQ(engine->boundViewModelIndex, -1);
  EXPECT_EQ(engine->boundInstanceIndex, -1);
  EXPECT_EQ(engine->artboard->dataContext(), nullptr);
  EXPECT_EQ(machineInstance(), nullptr);
  EXPECT_EQ(readString(engine, "title"), "<none>");
  UlvoScene_Advance(engine, 0.1);
  UlvoScene_Render(engine);
  std::vector<uint8_t> pixels(64 * 64 * 4);
  ASSERT_EQ(UlvoScene_ReadPixels(engine, pixels.data(), uint32_t(pixels.size()), nullptr, nullptr), pixels.size());
  // Pixel (16, 16) is the centre of the box, at byte (16 * 64 + 16) * 4 = 4160. The bytes run
  // blue, green, red, alpha, so 0xFFFF0000 reads 0, 0, 255, 255.
  const uint8_t* box = &pixels[(16 * 64 + 16) * 4];
  EXPECT_EQ(std::vector<uint8_t>(box, box + 4), (std::vector<uint8_t>{0, 0, 255, 255})) << "the red box still draws";

  // The same request as before, now with the real file. The short bind had put boundInstanceIndex
  // back to -1, so 1 does not count as already bound.
  UlvoScene_SetViewModelInstance(engine, 1);
  EXPECT_EQ(readString(engine, "title"), "two");
  EXPECT_EQ(engine->stateMachine->dataContext(), engine->artboard->dataContext());
  EXPECT_EQ(machineInstance(), engine->viewModelInstance.get());
}

TEST(ViewModelAccess, PathsThroughNestedViewModelsAndListItems) {
  Engine engine;
  ASSERT_EQ(engine.load(viewModelScene()), 0);
  bindRoot(engine);
  EXPECT_EQ(UlvoScene_VMSetString(engine, "card/title", "nested"), 1);
  EXPECT_EQ(readString(engine, "card/title"), "nested");
  // Indices are read as decimal numbers, so a leading zero is allowed and "02" is item 2.
  EXPECT_EQ(readString(engine, "cards/02/title"), "c2");
  EXPECT_EQ(readString(engine, "cards/0/title"), "c0");
  // In turn: a path that ends on an item instead of a value, a negative index, one that is no
  // number, one too large for 32 bits, an empty one, one equal to the list's length, a step into a
  // number, an unknown name, an empty path and a trailing slash.
  for (const char* path : {"cards/2", "cards/-1/title", "cards/x/title", "cards/99999999999/title", "cards//title",
                           "cards/3/title", "n/x", "missing", "", "title/"}) {
    EXPECT_EQ(readString(engine, path), "<none>") << path;
  }
  // A value of another kind is not found.
  float number = 0;
  EXPECT_EQ(UlvoScene_VMGetNumber(engine, "title", &number), 0);
  EXPECT_EQ(UlvoScene_VMGetNumber(nullptr, "n", &number), 0);
}

TEST(ViewModelAccess, WritesOnlyOnChangeAndStringsAnswerTheSizeNeeded) {
  Engine engine;
  ASSERT_EQ(engine.load(viewModelScene()), 0);
  bindRoot(engine);
  auto* on = static_cast<rive::ViewModelInstanceBoolean*>(engine->viewModelInstance->propertyValue("on"));
  // Cleared first, so that hasChanged() can only report the writes that follow.
  on->clearChanged();
  // The return value says that the property was found, not that it changed: writing false over
  // false still answers 1.
  EXPECT_EQ(UlvoScene_VMSetBool(engine, "on", 0), 1);
  EXPECT_FALSE(on->hasChanged()) << "the same value changes nothing";
  // Any value other than 0 is stored as true, so the 5 reads back as 1.
  EXPECT_EQ(UlvoScene_VMSetBool(engine, "on", 5), 1);
  EXPECT_TRUE(on->hasChanged());
  int32_t flag = -1;
  EXPECT_EQ(UlvoScene_VMGetBool(engine, "on", &flag), 1);
  EXPECT_EQ(flag, 1);
  auto* n = static_cast<rive::ViewModelInstanceNumber*>(engine->viewModelInstance->propertyValue("n"));
  // The second round matters: it writes NaN over NaN, and as NaN is unequal to itself the
  // comparison still sees a change.
  for (int i = 0; i < 2; i++) {
    n->clearChanged();
    EXPECT_EQ(UlvoScene_VMSetNumber(engine, "n", NAN), 1);
    EXPECT_TRUE(n->hasChanged()) << "a NaN always changes";
  }
  EXPECT_EQ(UlvoScene_VMSetString(engine, "title", "hello"), 1);
  // The size counts the NUL, so "hello" needs 6 and an empty string 1. That leaves 0 free to mean
  // that no string was found.
  EXPECT_EQ(UlvoScene_VMGetString(engine, "title", nullptr, 0), 6u);
  char text[6];
  std::memset(text, 'x', sizeof(text));
  EXPECT_EQ(UlvoScene_VMGetString(engine, "title", text, 5), 6u);
  EXPECT_EQ(text[0], 'x') << "one byte short: nothing written";
  EXPECT_EQ(UlvoScene_VMGetString(engine, "title", text, 6), 6u);
  EXPECT_STREQ(text, "hello");
  EXPECT_EQ(UlvoScene_VMSetString(engine, "title", nullptr), 1);
  EXPECT_EQ(UlvoScene_VMGetString(engine, "title", nullptr, 0), 1u);
}

TEST(ViewModelAccess, TriggerWatchersCountSinceTheBindingAndToEightLevels) {
  Engine engine;
  ASSERT_EQ(engine.load(viewModelScene()), 0);
  bindRoot(engine);
  int32_t count = -1;
  for (int i = 0; i < 3; i++) EXPECT_EQ(UlvoScene_VMFireTrigger(engine, "go"), 1);
  EXPECT_EQ(UlvoScene_VMGetTrigger(engine, "go", &count), 1);
  EXPECT_EQ(count, 3);
  for (int i = 0; i < 2; i++) UlvoScene_VMFireTrigger(engine, "go");
  EXPECT_EQ(UlvoScene_VMGetTrigger(engine, "go", &count), 1);
  EXPECT_EQ(count, 5) << "reading does not reset";
  bindRoot(engine);
  EXPECT_EQ(UlvoScene_VMGetTrigger(engine, "go", &count), 1);
  EXPECT_EQ(count, 0) << "a new binding starts at 0";
  // deep is one level down; each n one more.
  const std::string eight = "deep/n/n/n/n/n/n/n/t", nine = "deep/n/n/n/n/n/n/n/n/t";
  // "deep" leads to view model 2 at depth 1 and each n adds one to both. The first path ends in
  // view model 9 at depth 8, the second in 10 at depth 9. Both triggers exist, so both reads
  // answer 1, but the deeper one has no watcher and its count stays 0.
  UlvoScene_VMFireTrigger(engine, eight.c_str());
  UlvoScene_VMFireTrigger(engine, nine.c_str());
  EXPECT_EQ(UlvoScene_VMGetTrigger(engine, eight.c_str(), &count), 1);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(UlvoScene_VMGetTrigger(engine, nine.c_str(), &count), 1);
  EXPECT_EQ(count, 0);
  // Triggers are not watched inside list items.
  EXPECT_EQ(UlvoScene_VMGetTrigger(engine, "title", &count), 0);
}

TEST(ViewModelAccess, ImageAssetsAndListItems) {
  Engine engine;
  ASSERT_EQ(engine.load(viewModelScene()), 0);
  bindRoot(engine);
  auto* img = static_cast<rive::ViewModelInstanceAssetImage*>(engine->viewModelInstance->propertyValue("img"));
  EXPECT_EQ(UlvoScene_VMSetImageAsset(engine, "img", 0), 1);
  EXPECT_EQ(img->propertyValue(), 0u);
  EXPECT_EQ(UlvoScene_VMSetImageAsset(engine, "img", 1), 0) << "a font asset";
  // The file has two assets, so 7 is out of range. Both refusals leave the property at the 0 set
  // before.
  EXPECT_EQ(UlvoScene_VMSetImageAsset(engine, "img", 7), 0);
  EXPECT_EQ(img->propertyValue(), 0u);
  // No asset has this index, yet it is accepted and stored unchanged, unlike the 7 above.
  EXPECT_EQ(UlvoScene_VMSetImageAsset(engine, "img", 0xFFFFFFFFu), 1);
  EXPECT_EQ(img->propertyValue(), 0xFFFFFFFFu);
  // List items: replaced by a copy of a stored instance, in place.
  EXPECT_EQ(UlvoScene_VMSetListItem(engine, "cards", 1, 1, 0), 1);
  // The arguments after the path are the item, the view model and its stored instance. Item 1 now
  // shows the stored title, while c2 is still at index 2, so nothing was inserted or moved.
  EXPECT_EQ(readString(engine, "cards/1/title"), "from the file");
  EXPECT_EQ(readString(engine, "cards/2/title"), "c2");
  EXPECT_EQ(UlvoScene_VMSetListItem(engine, "cards", 3, 1, 0), 0) << "the item index equals the length";
  // View model 1 has a single stored instance, so index 1 is the first one missing. The next two
  // calls fail on an unknown view model and on a path that is a string, not a list.
  EXPECT_EQ(UlvoScene_VMSetListItem(engine, "cards", 0, 1, 1), 0) << "no such stored instance";
  EXPECT_EQ(UlvoScene_VMSetListItem(engine, "cards", 0, 99, 0), 0);
  EXPECT_EQ(UlvoScene_VMSetListItem(engine, "title", 0, 1, 0), 0);
  EXPECT_EQ(readString(engine, "cards/0/title"), "c0") << "refusals lose no item";
}
}  // namespace
