// A scene of nested view models for the bind tests: "outer" (0) nests
// "middle" (1), which nests "inner" (2), whose stored instance has a bind of
// its own; an artboard shows a value of the innermost instance.
#pragma once
#include "rive/viewmodel/view_model_instance.hpp"
#include "rive/viewmodel/view_model_instance_values.hpp"
#include "rivwriter/riv_writer.hpp"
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
  kVmName = 557,
  kReference = 565,
  kInstanceViewModel = 566,
  kPropertyId = 554,
  kArtboardViewModel = 583,
  kBindKey = 586,
  kBindPath = 588,
};
}  // namespace nestedkeys

// "inner" holds n and copy; its stored instance has copy follow n. The
// artboard "board" (of "outer") shows outer.middle.inner.copy in its node's x.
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
  return w.bytes();
}

// The instance that a nested value of `instance` refers to.
inline rive::ViewModelInstance* nestedInstance(rive::ViewModelInstance* instance, const char* name) {
  return static_cast<rive::ViewModelInstanceViewModel*>(instance->propertyValue(name))->referenceViewModelInstance();
}
}  // namespace rivetest
