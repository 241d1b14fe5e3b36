// Exports of the engine's life cycle and of its process-wide test values.
#include <new>

#include "export_frame.h"
#include "ulvoscene_core.h"

using ulvo::ExportId;
using ulvo::SceneEngine;

extern "C" {

// Creates and destroys engines, and exposes a few process-wide values for tests. Hosts hold the
// opaque handle of an engine, and the other exports take that handle back.
ULVOSCENE_API UlvoSceneEngine* UlvoScene_CreateEngine(void) {
  return ulvo::exportFrameNoEngine<ExportId::CreateEngine>([] { return ulvo::createEngine()->handle(); });
}

ULVOSCENE_API UlvoSceneEngine* UlvoScene_CreateEngineOnDevice(void* device, char* error, uint32_t errorCapacity) {
  return ulvo::exportFrameNoEngine<ExportId::CreateEngineOnDevice>(
      [&]() -> UlvoSceneEngine* {
        // A null engine becomes a null handle, with the error buffer passed along for the reason.
        // The second callable below supplies the text for running out of memory.
        SceneEngine* engine = ulvo::createEngineOnDevice(static_cast<IUnknown*>(device), error, errorCapacity);
        return engine ? engine->handle() : nullptr;
      },
      [&] { ulvo::copyCut("Out of memory while the engine was made.", error, errorCapacity); });
}

ULVOSCENE_API void UlvoScene_DestroyEngine(UlvoSceneEngine* engine) {
  ulvo::exportFrame<ExportId::DestroyEngine>(engine, [](SceneEngine* e) { ulvo::destroyEngine(e); });
}

ULVOSCENE_API void UlvoScene_DebugThrowBadAlloc(uint32_t code) {
  // Nothing is thrown here; the code is just stored in badAllocTestValue, replacing the earlier
  // one.
  ulvo::exportFrameNoEngine<ExportId::DebugThrowBadAlloc>([&] { ulvo::badAllocTestValue.exchange(code); });
}

ULVOSCENE_API uint64_t UlvoScene_DebugLeakedEngines(void) {
  return ulvo::exportFrameNoEngine<ExportId::DebugLeakedEngines>([] { return ulvo::leakedEngines.load(); });
}

ULVOSCENE_API uint64_t UlvoScene_DebugUnscopedAsyncTasks(void) {
  return ulvo::exportFrameNoEngine<ExportId::DebugUnscopedAsyncTasks>([] { return rive::unscopedTaskCount(); });
}

}  // extern "C"
