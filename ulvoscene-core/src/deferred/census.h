// The census log of a recorded frame's 2D stream: its segments, image draws,
// canvas content and (from ULVOSCENE_TRACE2D_FROM on) every transform, save,
// restore, clip and path draw, on standard error while ULVOSCENE_LOG_ORE is
// set.
#pragma once

#include "frame_plan.h"

namespace rive::cmd {

void LogRecorded2D(const DeferredFramePlan& plan);

}  // namespace rive::cmd
