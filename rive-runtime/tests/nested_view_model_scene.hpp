// A scene of nested view models for the bind tests: "outer" (0) nests
// "middle" (1), which nests "inner" (2), whose stored instance has a bind of
// its own; an artboard binds values of the innermost instance.
#pragma once
#include "rive/artboard.hpp"
#include "rive/viewmodel/view_model_instance.hpp"
#include "rive/viewmodel/view_model_instance_values.hpp"
#include "rivwriter/riv_writer.hpp"
#include "test_support.hpp"
#include <cstdint>
#include <vector>

namespace rivetest {
namespace nestedkeys {
enum : uint16_t {
  tArtboard = 1,
  tNode = 2,
  tViewModel = 435,
  tNumber = 431,
  tNested = 436,
  tInstance = 437,
  tNumberValue = 442,
  tBind = 447,
  kName = 4,
  kParent = 5,
  kX = 13,
  kY = 14,
  kVmName = 557,
  kReference = 565,
  kInstanceViewModel = 566,
  kPropertyId = 554,
  kArtboardViewModel = 583,
  kBindKey = 586,
  kBindFlags = 587,
  kBindPath = 588,
};
}  // namespace nestedkeys

// "inner" holds n and copy; its stored instance has copy follow n. The
// artboard "board" (of "outer") shows outer.middle.inner.copy in the x of
// "node"; "writer" binds its y both ways to outer.middle.inner.n, and "near"
// shows in its x the copy of the nearest instance of "inner" (a path that
// starts at the nested view model).
inline std::vector<uint8_t> nestedScene() {
  using namespace nestedkeys;
  rivwriter::Writer w;
  w.object(23).end();
  w.object(tViewModel).stringProp(kVmName, "outer").end();
  w.object(tNested).stringProp(kVmName, "middle").uintProp(kReference, 1).end();
  w.object(tViewModel).stringProp(kVmName, "middle").end();
  w.object(tNested).stringProp(kVmName, "inner").uintProp(kReference, 2).end();
  w.object(tViewModel).stringProp(kVmName, "inner").end();
  for (const char* name : {"n", "copy"}) w.object(tNumber).stringProp(kVmName, name).end();
  w.object(tInstance).stringProp(kName, "stored").uintProp(kInstanceViewModel, 2).end();
  w.object(tNumberValue).uintProp(kPropertyId, 0).end();
  w.object(tNumberValue).uintProp(kPropertyId, 1).end();
  w.object(tBind).uintProp(kBindKey, 575).bytesProp(kBindPath, {2, 0}).end();
  w.object(tArtboard).stringProp(kName, "board").uintProp(kArtboardViewModel, 0).end();
  w.object(tNode).uintProp(kParent, 0).stringProp(kName, "node").end();
  w.object(tBind).uintProp(kBindKey, kX).bytesProp(kBindPath, {0, 0, 0, 1}).end();
  w.object(tNode).uintProp(kParent, 0).stringProp(kName, "writer").end();
  w.object(tBind).uintProp(kBindKey, kY).uintProp(kBindFlags, 2).bytesProp(kBindPath, {0, 0, 0, 0}).end();
  w.object(tNode).uintProp(kParent, 0).stringProp(kName, "near").end();
  w.object(tBind).uintProp(kBindKey, kX).bytesProp(kBindPath, {2, 1}).end();
  return w.bytes();
}

// The scene loaded, its board bound to a fresh instance of "outer" (each
// member null when that failed).
struct BoundNestedScene {
  ImportOutcome outcome;
  rive::rcp<rive::ViewModelInstance> outer;
  std::unique_ptr<rive::ArtboardInstance> board;
};
inline BoundNestedScene bindNestedScene() {
  BoundNestedScene scene;
  scene.outcome = importBytes(nestedScene());
  if (scene.outcome.file == nullptr) return scene;
  scene.outer = scene.outcome.file->createDefaultViewModelInstance(scene.outcome.file->viewModelAt(0));
  if (scene.outer == nullptr) return scene;
  scene.board = scene.outcome.file->artboardDefault();
  if (scene.board != nullptr) scene.board->bindViewModelInstance(scene.outer);
  return scene;
}

// The nested value of `instance` of that name.
inline rive::ViewModelInstanceViewModel* reference(rive::ViewModelInstance* instance, const char* name) {
  return static_cast<rive::ViewModelInstanceViewModel*>(instance->propertyValue(name));
}

// The instance that a nested value of `instance` refers to.
inline rive::ViewModelInstance* nestedInstance(rive::ViewModelInstance* instance, const char* name) {
  return reference(instance, name)->referenceViewModelInstance();
}
}  // namespace rivetest
