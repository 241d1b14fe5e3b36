// The frame around every export's body, driven by the export's flags in the
// table (export_table.h). For an export that takes an engine, in order:
//   1. the engine's token is the thread's work owner for the call;
//   2. a null engine answers the neutral result (kN: the body answers itself);
//      so does an engine that has no device;
//   3. kL: a Direct3D 11 lost engine answers neutral; kP: the device is polled
//      first and a lost one answers neutral;
//   4. kE: the engine is the thread's current engine for the body;
//   5. kU: a device-lost unwind is caught, the engine marked lost, neutral;
//   6. kA: any other exception is caught, neutral; a device-lost unwind is not
//      (it goes on to the export that made the engine current, or the caller).
// Exceptions an export does not catch pass to its caller.
//
// An export is then one line around its body:
//   ULVOSCENE_API int32_t UlvoScene_X(UlvoSceneEngine* e, ...) {
//     return ulvo::exportFrame<ulvo::ExportId::X>(e, [&](ulvo::SceneEngine* engine) { ... });
//   }
#pragma once

#include <type_traits>

#include "device_loss.h"
#include "export_table.h"
#include "scene_engine.h"
#include "work_queue.h"

namespace ulvo {

template <class R>
R neutralResult(Neutral neutral) {
  if constexpr (std::is_void_v<R>) {
    return;
  } else if constexpr (std::is_pointer_v<R>) {
    return nullptr;
  } else {
    switch (neutral) {
      case Neutral::MinusOne:
        return static_cast<R>(-1);
      case Neutral::Six:
        return static_cast<R>(6);
      case Neutral::Eleven:
        return static_cast<R>(11);
      default:
        return static_cast<R>(0);
    }
  }
}

// The frame for an export that takes an engine handle.
template <class Body>
auto runFrame(const ExportInfo& info, UlvoSceneEngine* handle, Body&& body)
    -> std::invoke_result_t<Body&, SceneEngine*> {
  using R = std::invoke_result_t<Body&, SceneEngine*>;
  SceneEngine* engine = SceneEngine::fromHandle(handle);
  rive::WorkOwnerScope owner(engine ? engine->workOwner : 0);
  // An engine that could make no device has nothing to act on: it answers as
  // no engine would, except that it can still be destroyed.
  if (engine && !engine->hasDevice() && !info.has(kD)) engine = nullptr;
  if (!engine) {
    if (!info.has(kN)) return neutralResult<R>(info.neutral);
  } else if (info.has(kL) && engine->d3d11Lost) {
    return neutralResult<R>(info.neutral);
  } else if (info.has(kP) && engine->checkDeviceRemoved()) {
    return neutralResult<R>(info.neutral);
  }
  if (!info.has(kU) && !info.has(kA)) {
    CurrentEngineScope current(engine, info.has(kE));
    return body(engine);
  }
  try {
    CurrentEngineScope current(engine, info.has(kE));
    return body(engine);
  } catch (const DeviceLostUnwind& unwind) {
    if (!info.has(kU)) throw;
    noteUnwound(engine, unwind.result);
    return neutralResult<R>(info.neutral);
  } catch (...) {
    if (!info.has(kA)) throw;
    return neutralResult<R>(info.neutral);
  }
}

template <ExportId id, class Body>
auto exportFrame(UlvoSceneEngine* handle, Body&& body) {
  static_assert(exportInfo(id).has(kH), "this export takes no engine");
  return runFrame(exportInfo(id), handle, body);
}

// The frame for an export without an engine: only kA, whose catch may also
// write the export's own message (onCatch) before the neutral result. As with
// an engine, a device-lost unwind is not kA's to catch.
template <class Body, class OnCatch>
auto runFrameNoEngine(const ExportInfo& info, Body&& body, OnCatch&& onCatch) -> std::invoke_result_t<Body&> {
  using R = std::invoke_result_t<Body&>;
  if (!info.has(kA)) return body();
  try {
    return body();
  } catch (const DeviceLostUnwind&) {
    throw;
  } catch (...) {
    onCatch();
    return neutralResult<R>(info.neutral);
  }
}

template <ExportId id, class Body, class OnCatch>
auto exportFrameNoEngine(Body&& body, OnCatch&& onCatch) {
  static_assert(!exportInfo(id).has(kH), "this export takes an engine");
  return runFrameNoEngine(exportInfo(id), body, onCatch);
}

template <ExportId id, class Body>
auto exportFrameNoEngine(Body&& body) {
  return exportFrameNoEngine<id>(body, [] {});
}

}  // namespace ulvo
