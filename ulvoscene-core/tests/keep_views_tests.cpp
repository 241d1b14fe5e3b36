// ULVO_GFX_KEEP_VIEWS is read once per way of making an engine, on the first
// engine made that way (its own process: the reads are once-only).
#include <gtest/gtest.h>

#include <cstdlib>

#include "scene_engine.h"
#include "test_devices.h"
#include "ulvoscene_core.h"

TEST(KeepViews, ReadOncePerCreationExportAndOffOnlyForALeadingZero) {
  EXPECT_TRUE(ulvo::keptViewsEnabled());
  setenv("ULVO_GFX_KEEP_VIEWS", "0ff", 1);
  UlvoScene_DestroyEngine(UlvoScene_CreateEngine());
  EXPECT_FALSE(ulvo::keptViewsEnabled());
  setenv("ULVO_GFX_KEEP_VIEWS", "1", 1);
  UlvoScene_DestroyEngine(UlvoScene_CreateEngine());  // already read
  EXPECT_FALSE(ulvo::keptViewsEnabled());
  auto device = ulvo::testing_devices::makeDevice();
  UlvoScene_DestroyEngine(UlvoScene_CreateEngineOnDevice(device.Get(), nullptr, 0));  // its own first read
  EXPECT_TRUE(ulvo::keptViewsEnabled());
  unsetenv("ULVO_GFX_KEEP_VIEWS");
}
