// Exports of asset frames and host pixels.
#include "export_frame.h"
#include "ulvoscene_core.h"

using ulvo::ExportId;
using ulvo::SceneEngine;

extern "C" {

// Answers 0 without running the body when the engine is null, has no device or is already lost. A
// loss unwound out of setAssetFrame also gives 0 and marks the engine lost.
ULVOSCENE_API int32_t UlvoScene_SetAssetFrame(UlvoSceneEngine* engine, int32_t assetIndex, uint64_t key,
                                              const uint8_t* bgra, uint32_t width, uint32_t height, uint32_t stride) {
  return ulvo::exportFrame<ExportId::SetAssetFrame>(
      engine, [&](SceneEngine* e) { return e->setAssetFrame(assetIndex, key, bgra, width, height, stride); });
}

// Unlike SetAssetFrame this takes no stride, and the pixels are named rgba, not bgra.
ULVOSCENE_API int32_t UlvoScene_SetAssetPixels(UlvoSceneEngine* engine, int32_t assetIndex, uint64_t key,
                                               const uint8_t* rgba, uint32_t width, uint32_t height) {
  return ulvo::exportFrame<ExportId::SetAssetPixels>(
      engine, [&](SceneEngine* e) { return e->setAssetPixels(assetIndex, key, rgba, width, height); });
}

ULVOSCENE_API int32_t UlvoScene_BindAssetImage(UlvoSceneEngine* engine, int32_t assetIndex, uint64_t key) {
  return ulvo::exportFrame<ExportId::BindAssetImage>(
      engine, [&](SceneEngine* e) { return e->bindAssetImage(assetIndex, key); });
}

// The row has kH alone, so a frame can still be released after the Direct3D 11 device was lost.
ULVOSCENE_API void UlvoScene_ReleaseAssetFrame(UlvoSceneEngine* engine, uint64_t key) {
  ulvo::exportFrame<ExportId::ReleaseAssetFrame>(engine, [&](SceneEngine* e) { e->releaseAssetFrame(key); });
}

ULVOSCENE_API uint64_t UlvoScene_GetAssetFrameAllocations(UlvoSceneEngine* engine, uint64_t key) {
  // The explicit return type fixes the export frame's result type to uint64_t, including for the
  // neutral 0.
  return ulvo::exportFrame<ExportId::GetAssetFrameAllocations>(engine, [&](SceneEngine* e) -> uint64_t {
    // find leaves the map unchanged for an unknown key, which answers 0 just as a null engine
    // does.
    auto found = e->assetFrames.find(key);
    return found == e->assetFrames.end() ? 0 : found->second.allocations;
  });
}

}  // extern "C"
