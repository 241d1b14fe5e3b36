// Exports of live video, look measurement, the monitor output and the test
// clip writer.
#include <windows.h>

#include <cstring>

#include "export_frame.h"
#include "look.h"
#include "test_clip_writer.h"
#include "ulvoscene_core.h"
#include "utf8.h"

using ulvo::ExportId;
using ulvo::SceneEngine;
namespace capture = ulvo::capture;

// Connects live video sources to image assets, compares the look of pictures, and drives the
// monitor output. Sources live in the engine's liveBindings under an id the caller chooses; the
// start exports take that id, and the later calls find the binding by it and do nothing, or answer
// 0, when it is unknown. Look results are copied to the public struct byte by byte, so this check
// must hold, and the fields of both structs must stay in the same order, which it cannot prove.
static_assert(sizeof(UlvoSceneLookMatch) == sizeof(capture::LookMatch));

namespace {

// Gives a pointer into liveBindings, or null for an unknown id. It is good for the length of one
// export and must not be kept, because LiveStop erases the entry it points to.
ulvo::LiveBinding* findBinding(SceneEngine* e, uint64_t id) {
  auto found = e->liveBindings.find(id);
  return found == e->liveBindings.end() ? nullptr : &found->second;
}

}  // namespace

extern "C" {

ULVOSCENE_API int32_t UlvoScene_LiveStartClip(UlvoSceneEngine* engine, uint64_t sourceId, const char* path,
                                              uint32_t flags, int32_t assetIndex) {
  return ulvo::exportFrame<ExportId::LiveStartClip>(
      engine, [&](SceneEngine* e) { return e->startClipSource(sourceId, path, flags, assetIndex); });
}

ULVOSCENE_API int32_t UlvoScene_LiveStartDeckLink(UlvoSceneEngine* engine, uint64_t sourceId, int32_t device,
                                                  int32_t assetIndex) {
  return ulvo::exportFrame<ExportId::LiveStartDeckLink>(
      engine, [&](SceneEngine* e) { return e->startDeckLinkSource(sourceId, device, assetIndex); });
}

ULVOSCENE_API void UlvoScene_LiveStop(UlvoSceneEngine* engine, uint64_t sourceId) {
  ulvo::exportFrame<ExportId::LiveStop>(engine, [&](SceneEngine* e) {
    // The asset's frame is released just when a binding was really erased, so stopping an unknown
    // or already stopped id has no effect.
    if (e->liveBindings.erase(sourceId)) e->releaseAssetFrame(sourceId);
  });
}

ULVOSCENE_API void UlvoScene_LiveBind(UlvoSceneEngine* engine, uint64_t sourceId, int32_t assetIndex) {
  ulvo::exportFrame<ExportId::LiveBind>(engine, [&](SceneEngine* e) {
    if (ulvo::LiveBinding* b = findBinding(e, sourceId)) {
      // A new asset has received nothing yet, so the record of the last frame seen, the kept image
      // and the applied hold are reset with the index. Left as they were, they would describe the
      // former asset. The source itself and the chosen hold mode stay.
      b->assetIndex = assetIndex;
      b->seenFrame = 0;
      b->keptImage = nullptr;
      b->keptTaken = false;
      b->holdApplied = false;
    }
  });
}

ULVOSCENE_API void UlvoScene_LiveSetHold(UlvoSceneEngine* engine, uint64_t sourceId, int32_t holdMode) {
  ulvo::exportFrame<ExportId::LiveSetHold>(engine, [&](SceneEngine* e) {
    if (ulvo::LiveBinding* b = findBinding(e, sourceId)) b->holdMode = holdMode;
  });
}

ULVOSCENE_API int32_t UlvoScene_LiveStatus(UlvoSceneEngine* engine, uint64_t sourceId, int32_t* width, int32_t* height,
                                           float* frameRate) {
  return ulvo::exportFrame<ExportId::LiveStatus>(engine, [&](SceneEngine* e) -> int32_t {
    ulvo::LiveBinding* b = findBinding(e, sourceId);
    // On 0 the three outputs are left untouched, so the caller must not read them then. Each
    // output may be null when it is not wanted.
    if (!b || !b->source) return 0;
    if (width) *width = b->source->width();
    if (height) *height = b->source->height();
    if (frameRate) *frameRate = float(b->source->frameRate());
    return int32_t(b->source->state());
  });
}

ULVOSCENE_API int32_t UlvoScene_LiveDeckLinkBuiltIn(void) { return 0; }

ULVOSCENE_API int32_t UlvoScene_LiveListDeckLink(char* text, int32_t capacity) {
  return ulvo::exportFrameNoEngine<ExportId::LiveListDeckLink>(
      [&] { return capture::listDeckLinkDevices(text, capacity); });
}

ULVOSCENE_API int32_t UlvoScene_LiveLookReference(UlvoSceneEngine* engine, uint64_t sourceId, int32_t capture) {
  return ulvo::exportFrame<ExportId::LiveLookReference>(
      engine, [&](SceneEngine* e) { return e->liveLookReference(sourceId, capture); });
}

ULVOSCENE_API int32_t UlvoScene_LiveLook(UlvoSceneEngine* engine, uint64_t sourceId, UlvoSceneLookMatch* match) {
  return ulvo::exportFrame<ExportId::LiveLook>(engine, [&](SceneEngine* e) -> int32_t {
    ulvo::LiveBinding* b = findBinding(e, sourceId);
    // The answer is 0 without a reference look, 1 when the match is valid and 2 when a reference
    // exists but the match is not valid. The struct is written for 2 as well, so callers must test
    // for 1 before using the figures.
    if (!match || !b || b->reference.empty()) return 0;
    std::memcpy(match, &b->match, sizeof *match);
    return b->matchValid ? 1 : 2;
  });
}

ULVOSCENE_API int32_t UlvoScene_LiveLookTexture(UlvoSceneEngine* engine, uint64_t sourceId, float* figures) {
  return ulvo::exportFrame<ExportId::LiveLookTexture>(engine, [&](SceneEngine* e) -> int32_t {
    ulvo::LiveBinding* b = findBinding(e, sourceId);
    if (!figures || !b || b->reference.empty()) return 0;
    // The caller's array needs room for two floats, noise first and softness second.
    figures[0] = b->noise, figures[1] = b->softness;
    return 1;
  });
}

// Strides below a row of the width are refused: the rows would overlap.
ULVOSCENE_API int32_t UlvoScene_LookMeasure(const uint8_t* reference, const uint8_t* other, int32_t width,
                                            int32_t height, int32_t stride, UlvoSceneLookMatch* match) {
  // The stride is compared in 64 bits because width * 4 can overflow 32. A picture 1920 wide needs
  // a stride of at least 7680 bytes.
  if (!match || width <= 0 || height <= 0 || int64_t(stride) < int64_t(width) * 4) return 0;
  const auto w = uint32_t(width), h = uint32_t(height), s = uint32_t(stride);
  const capture::LookAnalysis first = capture::LookAnalysis::build(reference, w, h, s);
  capture::LookMatch result;
  // The first picture is the reference and the second is matched to it, so swapping them changes
  // the question asked. The caller's struct is written after a successful match and is otherwise
  // left alone.
  if (!first.matchTo(capture::LookAnalysis::build(other, w, h, s), result)) return 0;
  std::memcpy(match, &result, sizeof *match);
  return 1;
}

ULVOSCENE_API int32_t UlvoScene_LookTexture(const uint8_t* bgra, uint32_t width, uint32_t height, int32_t stride,
                                            float* figures) {
  if (!figures) return 0;
  // A figure of -1 means not measured. Both are stored even when the answer is 0, as with a stride
  // that is too short, and one figure at or above zero is enough for an answer of 1.
  std::pair<float, float> result{-1.0f, -1.0f};
  if (int64_t(stride) >= int64_t(width) * 4)
    result = capture::measureLookTexture(bgra, width, height, uint32_t(stride));
  figures[0] = result.first, figures[1] = result.second;
  return result.first >= 0 || result.second >= 0 ? 1 : 0;
}

ULVOSCENE_API int32_t UlvoScene_MonitorStart(UlvoSceneEngine* engine, int32_t device, int32_t mode) {
  return ulvo::exportFrame<ExportId::MonitorStart>(engine,
                                                   [&](SceneEngine* e) { return e->startMonitor(device, mode); });
}

ULVOSCENE_API int32_t UlvoScene_MonitorStartKeyed(UlvoSceneEngine* engine, int32_t fillDevice, int32_t mode,
                                                  int32_t keyDevice, int32_t internalKeying) {
  return ulvo::exportFrame<ExportId::MonitorStartKeyed>(
      engine, [&](SceneEngine* e) { return e->startKeyedMonitor(fillDevice, mode, keyDevice, internalKeying); });
}

ULVOSCENE_API void UlvoScene_MonitorStop(UlvoSceneEngine* engine) {
  ulvo::exportFrame<ExportId::MonitorStop>(engine, [](SceneEngine* e) {
    // Dropping the outputs also ends what MonitorStatus can report, as it reads from the fill
    // output. The test target flag is cleared too, so a stop leaves neither kind of target behind.
    e->monitor.dropOutputs();
    e->monitor.testTarget = false;
  });
}

ULVOSCENE_API int32_t UlvoScene_MonitorStatus(UlvoSceneEngine* engine, int32_t* width, int32_t* height,
                                              float* frameRate, uint64_t* frameValue) {
  return ulvo::exportFrame<ExportId::MonitorStatus>(engine, [&](SceneEngine* e) -> int32_t {
    const capture::DeckLinkOutput* fill = e->monitor.fill.get();
    // Just the fill output is described here, for a keyed monitor too. Without one the answer is 0
    // and the outputs keep their old contents.
    if (!fill) return 0;
    if (width) *width = int32_t(fill->width());
    if (height) *height = int32_t(fill->height());
    if (frameRate) *frameRate = fill->frameRate();
    if (frameValue) *frameValue = fill->frameValue();
    return int32_t(fill->state());
  });
}

ULVOSCENE_API int32_t UlvoScene_MonitorModes(int32_t, char* text, int32_t capacity) {
  return ulvo::exportFrameNoEngine<ExportId::MonitorModes>([&] { return capture::listMonitorModes(text, capacity); });
}

ULVOSCENE_API int32_t UlvoScene_MonitorSupportsKeying(void) { return 0; }

ULVOSCENE_API int32_t UlvoScene_MonitorTestTarget(UlvoSceneEngine* engine, int32_t width, uint32_t height) {
  // Width is signed, so zero and negative values are turned away before the cast could make them
  // huge.
  return ulvo::exportFrame<ExportId::MonitorTestTarget>(
      engine, [&](SceneEngine* e) { return width > 0 ? e->monitorTestTarget(uint32_t(width), height) : 0; });
}

ULVOSCENE_API uint32_t UlvoScene_MonitorReadPixels(UlvoSceneEngine* engine, void* bgra, uint32_t capacity) {
  return ulvo::exportFrame<ExportId::MonitorReadPixels>(
      engine, [&](SceneEngine* e) { return e->monitorReadPixels(bgra, capacity); });
}

ULVOSCENE_API void UlvoScene_MonitorSplit(int32_t kind, const uint8_t* source, uint32_t width, uint32_t height,
                                          uint32_t sourceStride, uint8_t* destination) {
  // Splits a four-channel picture for keyed output: kind 1 gives the colour, kind 2 the alpha as
  // grey, and any other kind a plain copy. Bad arguments leave the destination as it was.
  if (!source || !destination || width == 0 || height == 0 || uint64_t(sourceStride) < uint64_t(width) * 4) return;
  const size_t row = size_t(width) * 4;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* from = source + size_t(sourceStride) * y;
    // The destination has no padding and must hold width * 4 * height bytes. With a width of 2 and
    // a source stride of 16, row 1 is read at byte 16 and written at byte 8.
    uint8_t* to = destination + row * y;
    if (kind != 1 && kind != 2) {
      std::memcpy(to, from, row);
      continue;
    }
    for (size_t i = 0; i < row; i += 4) {
      if (kind == 1) {
        to[i] = from[i], to[i + 1] = from[i + 1], to[i + 2] = from[i + 2];
      } else {
        to[i] = to[i + 1] = to[i + 2] = from[i + 3];
      }
      // Both split pictures are opaque. A pixel 10, 20, 30, 128 becomes 10, 20, 30, 255 as kind 1
      // and 128, 128, 128, 255 as kind 2.
      to[i + 3] = 255;
    }
  }
}

ULVOSCENE_API int32_t UlvoScene_TestWriteClip(const char* path, uint32_t width, uint32_t height, int32_t frameCount,
                                              uint32_t frameRate) {
  return ulvo::exportFrameNoEngine<ExportId::TestWriteClip>([&]() -> int32_t {
    // A null path and an empty one are both refused before the conversion to wide characters.
    if (!path || !*path) return 0;
    return capture::writeTestClip(ulvo::text::utf8ToWide(path), width, height, frameCount, frameRate) ? 1 : 0;
  });
}

}  // extern "C"
