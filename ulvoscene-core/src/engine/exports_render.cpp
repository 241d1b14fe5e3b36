// Exports of rendering, read-back, the shared texture and frame statistics.
#include "export_frame.h"
#include "ulvoscene_core.h"

using ulvo::ExportId;
using ulvo::SceneEngine;

extern "C" {

// Renders an engine's picture and hands it out, either as a shared texture handle or as pixels
// copied into the caller's memory. The whole picture, single artboards and onion skins each have
// their own read, and these pass the buffer, its capacity and the size outputs on to the engine.
// Artboard textures are kept as views by index until they are released. Render scale and frame
// statistics are plain engine state reached the same way.
ULVOSCENE_API UlvoSceneSharedHandle UlvoScene_GetSharedTextureHandle(UlvoSceneEngine* engine, uint32_t width,
                                                                     uint32_t height) {
  return ulvo::exportFrame<ExportId::GetSharedTextureHandle>(engine, [&](SceneEngine* e) -> UlvoSceneSharedHandle {
    return e ? e->sharedTextureHandle(width, height) : nullptr;
  });
}

ULVOSCENE_API void UlvoScene_Render(UlvoSceneEngine* engine) {
  ulvo::exportFrame<ExportId::Render>(engine, [](SceneEngine* e) {
    if (e) e->render();
  });
}

ULVOSCENE_API uint32_t UlvoScene_ReadPixels(UlvoSceneEngine* engine, void* bgra, uint32_t capacity, uint32_t* width,
                                            uint32_t* height) {
  return ulvo::exportFrame<ExportId::ReadPixels>(
      engine, [&](SceneEngine* e) { return e->readPixels(bgra, capacity, width, height); });
}

ULVOSCENE_API uint32_t UlvoScene_ReadViewPixels(UlvoSceneEngine* engine, uint32_t artboardIndex, void* bgra,
                                                uint32_t capacity, uint32_t* width, uint32_t* height) {
  return ulvo::exportFrame<ExportId::ReadViewPixels>(
      engine, [&](SceneEngine* e) { return e->readViewPixels(artboardIndex, bgra, capacity, width, height); });
}

ULVOSCENE_API uint32_t UlvoScene_ReadOnionPixels(UlvoSceneEngine* engine, int32_t animationIndex, double time,
                                                 void* bgra, uint32_t capacity, uint32_t* width, uint32_t* height) {
  return ulvo::exportFrame<ExportId::ReadOnionPixels>(engine, [&](SceneEngine* e) {
    // One moment is read as a list of one: the address of the time parameter serves as the array,
    // which works because the call finishes before the parameter goes away. There are no weights,
    // and the flag that the composite export sets is false.
    return e->readOnion(animationIndex, &time, nullptr, 1, false, bgra, capacity, width, height);
  });
}

ULVOSCENE_API uint32_t UlvoScene_ReadOnionComposite(UlvoSceneEngine* engine, int32_t animationIndex,
                                                    const double* times, const float* weights, int32_t count,
                                                    void* bgra, uint32_t capacity, uint32_t* width, uint32_t* height) {
  return ulvo::exportFrame<ExportId::ReadOnionComposite>(engine, [&](SceneEngine* e) {
    // Times and weights are parallel arrays, and count is the number of entries, not bytes.
    return e->readOnion(animationIndex, times, weights, count, true, bgra, capacity, width, height);
  });
}

ULVOSCENE_API UlvoSceneSharedHandle UlvoScene_ArtboardTexture(UlvoSceneEngine* engine, uint32_t artboardIndex,
                                                              uint32_t width, uint32_t height) {
  return ulvo::exportFrame<ExportId::ArtboardTexture>(engine, [&](SceneEngine* e) -> UlvoSceneSharedHandle {
    return e->artboardTexture(artboardIndex, width, height);
  });
}

ULVOSCENE_API void UlvoScene_ReleaseArtboardTexture(UlvoSceneEngine* engine, uint32_t artboardIndex) {
  ulvo::exportFrame<ExportId::ReleaseArtboardTexture>(engine, [&](SceneEngine* e) {
    // On D3D12 the GPU may still be working with the view's texture, so the queue is drained
    // before the view is erased. Erasing first could free a resource in use. An index without a
    // view is harmless.
    if (e->onD3D12 && e->interop) e->interop->waitIdle();
    e->artboardViews.erase(artboardIndex);
  });
}

ULVOSCENE_API void UlvoScene_SetRenderScale(UlvoSceneEngine* engine, float scale) {
  ulvo::exportFrame<ExportId::SetRenderScale>(engine, [&](SceneEngine* e) {
    // Zero and negative scales are ignored as well, and the scale set before stays in force.
    if (scale > 0.0f) e->renderScale = scale;  // a NaN fails the test too
  });
}

ULVOSCENE_API uint32_t UlvoScene_GetDroppedDraws(UlvoSceneEngine* engine) {
  return ulvo::exportFrame<ExportId::GetDroppedDraws>(engine, [](SceneEngine* e) { return e->droppedDraws; });
}

ULVOSCENE_API uint32_t UlvoScene_FrameStats(UlvoSceneEngine* engine, UlvoSceneFrameRecord* records, uint32_t count) {
  // Count is in records, so the buffer must hold count * sizeof(UlvoSceneFrameRecord) bytes.
  return ulvo::exportFrame<ExportId::FrameStats>(
      engine, [&](SceneEngine* e) { return e->frameStats.copyRecent(records, count); });
}

}  // extern "C"
