// Exports that reach into a scene's values: view-model properties, state-
// machine inputs and scripts. The scene runtime does not yet make view-model
// instances, run state machines or host scripts, so a loaded scene has none of these to act on: every lookup
// answers "not found" (0) and changes nothing, as for a scene without them.
#include "export_frame.h"
#include "ulvoscene_core.h"

using ulvo::ExportId;
using ulvo::SceneEngine;

namespace {
int32_t notFound(SceneEngine*) { return 0; }
}  // namespace

extern "C" {

ULVOSCENE_API uint32_t UlvoScene_ScriptCount(UlvoSceneEngine* engine) {
  return ulvo::exportFrame<ExportId::ScriptCount>(engine, [](SceneEngine*) { return 0u; });
}

ULVOSCENE_API int32_t UlvoScene_VMGetBool(UlvoSceneEngine* engine, const char*, int32_t*) {
  return ulvo::exportFrame<ExportId::VMGetBool>(engine, notFound);
}

ULVOSCENE_API int32_t UlvoScene_VMGetNumber(UlvoSceneEngine* engine, const char*, float*) {
  return ulvo::exportFrame<ExportId::VMGetNumber>(engine, notFound);
}

ULVOSCENE_API int32_t UlvoScene_VMGetColor(UlvoSceneEngine* engine, const char*, int32_t*) {
  return ulvo::exportFrame<ExportId::VMGetColor>(engine, notFound);
}

ULVOSCENE_API int32_t UlvoScene_VMGetEnum(UlvoSceneEngine* engine, const char*, int32_t*) {
  return ulvo::exportFrame<ExportId::VMGetEnum>(engine, notFound);
}

ULVOSCENE_API uint32_t UlvoScene_VMGetString(UlvoSceneEngine* engine, const char*, char*, uint32_t) {
  return ulvo::exportFrame<ExportId::VMGetString>(engine, [](SceneEngine*) { return 0u; });
}

ULVOSCENE_API int32_t UlvoScene_VMGetTrigger(UlvoSceneEngine* engine, const char*, int32_t*) {
  return ulvo::exportFrame<ExportId::VMGetTrigger>(engine, notFound);
}

ULVOSCENE_API int32_t UlvoScene_VMSetBool(UlvoSceneEngine* engine, const char*, int32_t) {
  return ulvo::exportFrame<ExportId::VMSetBool>(engine, notFound);
}

ULVOSCENE_API int32_t UlvoScene_VMSetNumber(UlvoSceneEngine* engine, const char*, float) {
  return ulvo::exportFrame<ExportId::VMSetNumber>(engine, notFound);
}

ULVOSCENE_API int32_t UlvoScene_VMSetColor(UlvoSceneEngine* engine, const char*, int32_t) {
  return ulvo::exportFrame<ExportId::VMSetColor>(engine, notFound);
}

ULVOSCENE_API int32_t UlvoScene_VMSetEnum(UlvoSceneEngine* engine, const char*, int32_t) {
  return ulvo::exportFrame<ExportId::VMSetEnum>(engine, notFound);
}

ULVOSCENE_API int32_t UlvoScene_VMSetString(UlvoSceneEngine* engine, const char*, const char*) {
  return ulvo::exportFrame<ExportId::VMSetString>(engine, notFound);
}

ULVOSCENE_API int32_t UlvoScene_VMFireTrigger(UlvoSceneEngine* engine, const char*) {
  return ulvo::exportFrame<ExportId::VMFireTrigger>(engine, notFound);
}

ULVOSCENE_API int32_t UlvoScene_VMSetImagePixels(UlvoSceneEngine* engine, const char*, const uint8_t*, uint32_t,
                                                 uint32_t, uint32_t) {
  return ulvo::exportFrame<ExportId::VMSetImagePixels>(engine, notFound);
}

}  // extern "C"
