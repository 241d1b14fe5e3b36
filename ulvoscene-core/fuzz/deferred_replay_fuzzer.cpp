// libFuzzer target: the 2D replay over damaged streams. The first byte picks
// the pass (0 to 3, or 4: the frame's three passes in order), the next two
// the length of the blobs that follow; the rest is the command stream. The
// same state is replayed twice, as frames follow each other.
#include <algorithm>
#include <cstdint>

#include "../tests/deferred/log_fakes.h"
#include "replay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace deferred_testing;
  if (size < 3) return 0;
  const uint8_t pass = data[0] % 5;
  const size_t blobLength = std::min<size_t>(size - 3, size_t(data[1]) | size_t(data[2]) << 8);
  const rive::Span<const uint8_t> blobs(data + 3, blobLength);
  const rive::Span<const uint8_t> commands(data + 3 + blobLength, size - 3 - blobLength);

  CallLog log;
  LogFactory factory(&log);
  factory.bufferCap = 1 << 16;
  LogRenderer screen(&log, "screen");
  LogRenderer canvas(&log, "canvas");
  rive::rcp<LogImage> external = rive::make_rcp<LogImage>("external", 4, 4);
  rive::cmd::DeferredReplayState state;
  uint32_t dropped = 0;
  std::unordered_map<rive::Renderer*, int> depths;
  rive::cmd::ReplayOptions options;
  options.droppedDraws = &dropped;
  options.saveDepths = &depths;
  options.resolveExternalImage = [&](uint32_t index) -> rive::RenderImage* {
    return index < 4 ? external.get() : nullptr;
  };
  options.beginCanvasContent = [&](uint32_t id, uint32_t) -> rive::Renderer* { return id % 2 ? &canvas : nullptr; };
  options.filterImage = [](rive::RenderImage* image) { return image->width() ? image : nullptr; };
  for (int frame = 0; frame < 2; ++frame) {
    state.clearOlderVersions();
    rive::cmd::retryPendingImagePaints(state, options);
    for (uint8_t kind = 1; kind <= 3; ++kind) {
      if (pass != 4 && kind > 1) break;
      options.passKind = pass == 4 ? kind : pass;
      rive::cmd::replayDeferredCommands(&factory, &screen, commands, blobs, state, options);
    }
    log.lines.clear();
  }
  return 0;
}
