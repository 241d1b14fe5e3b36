/* The public header compiles as plain C, with the records at their fixed sizes. */
#include <stddef.h>

#include "ulvoscene_core.h"

_Static_assert(sizeof(UlvoSceneObjectRecord) == 224, "object record is 224 bytes");
_Static_assert(offsetof(UlvoSceneObjectRecord, opacity) == 28, "opacity at 28");
_Static_assert(offsetof(UlvoSceneObjectRecord, colorArgb) == 80, "colour at 80");
_Static_assert(offsetof(UlvoSceneObjectRecord, hidden) == 92, "hidden at 92");
_Static_assert(offsetof(UlvoSceneObjectRecord, activeComponentId) == 148, "solo id at 148");
_Static_assert(offsetof(UlvoSceneObjectRecord, feather749) == 168, "feather at 168");
_Static_assert(offsetof(UlvoSceneObjectRecord, image974) == 180, "image at 180");
_Static_assert(offsetof(UlvoSceneObjectRecord, gradient1107) == 220, "last field at 220");
_Static_assert(sizeof(UlvoSceneFrameRecord) == 32, "frame record is 32 bytes");
_Static_assert(offsetof(UlvoSceneFrameRecord, gpuMs) == 12, "GPU time at 12");
_Static_assert(offsetof(UlvoSceneFrameRecord, droppedDraws) == 28, "dropped draws at 28");
_Static_assert(sizeof(UlvoSceneLookMatch) == 20, "look match is 20 bytes");

/* Referenced so that the C declarations are checked against their use. */
UlvoSceneEngine* (*const ulvoHeaderCheckCreate)(void) = UlvoScene_CreateEngine;
