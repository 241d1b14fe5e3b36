// The census logs of a recorded frame, on standard error while
// ULVOSCENE_LOG_ORE is set. The 2D one: its segments, image draws, canvas
// content and (from ULVOSCENE_TRACE2D_FROM on) every transform, save, restore,
// clip and path draw. The ore one: its wrapped views, passes, textures and
// views, and a count per opcode.
#pragma once

#include "frame_plan.h"

namespace rive::cmd {

void LogRecorded2D(const DeferredFramePlan& plan);
void LogRecordedOre(const DeferredFramePlan& plan);

}  // namespace rive::cmd
