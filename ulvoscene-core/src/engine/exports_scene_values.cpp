// Exports that reach into a scene's view-model images. The scene runtime does
// not yet take host pixels into a view-model image, so these answer "not
// found" (0) and change nothing, as for a scene without them.
#include "export_frame.h"
#include "ulvoscene_core.h"

using ulvo::ExportId;
using ulvo::SceneEngine;

namespace {
int32_t notFound(SceneEngine*) { return 0; }
}  // namespace

extern "C" {

ULVOSCENE_API int32_t UlvoScene_VMSetImagePixels(UlvoSceneEngine* engine, const char*, const uint8_t*, uint32_t,
                                                 uint32_t, uint32_t) {
  return ulvo::exportFrame<ExportId::VMSetImagePixels>(engine, notFound);
}

}  // extern "C"
