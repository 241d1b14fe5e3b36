// The 2D replay interpreter: turns a byte range of a 2D command stream back
// into calls on a live factory and renderer. Every field of the stream is
// outside input here: a bad opcode or a payload past the end stops the span
// with an ABORT line, ranges outside the blobs become empty, and a draw
// whose objects do not resolve is dropped and counted.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "command_stream.h"
#include "ore_replay.h"
#include "rive/factory.hpp"
#include "rive/renderer.hpp"
#include "rive/span.hpp"

namespace rive::cmd {

template <typename T>
struct HandleTable {
  struct Entry {
    rcp<T> object;
    uint32_t generation = 0;
    uint32_t version = 0;
  };
  std::vector<Entry> entries;
  // Older versions still named by this frame's draws, by index << 32 | version.
  std::unordered_map<uint64_t, rcp<T>, Fnv1aKey> older;

  T* current(uint32_t index) const { return index < entries.size() ? entries[index].object.get() : nullptr; }
  T* find(uint32_t index, uint32_t version) const {
    if (index < entries.size() && entries[index].object && entries[index].version == version)
      return entries[index].object.get();
    auto found = older.find(uint64_t(index) << 32 | version);
    return found == older.end() ? nullptr : found->second.get();
  }
  // False (the object dropped) for an index beyond the table's end.
  bool store(uint32_t index, uint32_t generation, rcp<T> object);
  void dropOlder(uint32_t index);
};

// Every value last applied to a replayed paint, so that a new version can be
// made with the same settings. The defaults are those of a fresh paint.
struct PaintRecord {
  uint8_t style = 1;
  uint32_t color = 0xFF000000;
  float thickness = 1.0f;
  uint8_t join = 0, cap = 0, strokeAlignment = 1;
  float feather = 0.0f, paintAmount = 0.0f;
  uint8_t blendMode = 3;
  uint32_t shader = kNoId;
  Mat2D shaderTransform;
  uint32_t image = kNoId;
  uint8_t sampler[3] = {0, 0, 0};
  Mat2D imageMatrix;
};

struct BufferDescription {
  uint8_t type = 0, flags = 0;
  uint32_t size = 0;
};

// The live objects of an engine's replays, kept from frame to frame.
struct DeferredReplayState {
  HandleTable<RenderPath> paths;
  HandleTable<RenderPaint> paints;
  HandleTable<RenderShader> shaders;
  HandleTable<RenderImage> images;
  HandleTable<RenderBuffer> buffers;
  HandleTable<ImageMeshInstances> instances;
  std::vector<PaintRecord> paintRecords;
  std::vector<uint8_t> fillRules;
  std::vector<BufferDescription> bufferDescriptions;
  std::vector<uint32_t> waitingImagePaints;  // sorted paint indices
  uint32_t droppedDraws = 0;
  OreReplayTables ore;

  void clearOlderVersions();
};

std::unique_ptr<DeferredReplayState> makeDeferredReplayState();
void resetDeferredReplayState(std::unique_ptr<DeferredReplayState>& state);
void destroyDeferredReplayState(std::unique_ptr<DeferredReplayState>& state);

struct ReplayOptions {
  // 0 every command; 1, 2 or 3 only the commands of that class.
  uint8_t passKind = 0;
  std::function<RenderImage*(uint32_t index)> resolveExternalImage;
  std::function<Renderer*(uint32_t canvasId, uint32_t clearColor)> beginCanvasContent;
  std::function<RenderImage*(RenderImage* image)> filterImage;
  std::function<rcp<RenderImage>(Span<const uint8_t> bytes, uint32_t width, uint32_t height)> decodeImage;
  uint32_t* droppedDraws = nullptr;
  // Save depths by renderer, shared by the calls of one frame.
  std::unordered_map<Renderer*, int>* saveDepths = nullptr;
};

// False when the span was cut short (ABORT or overrun).
bool replayDeferredCommands(Factory* factory, Renderer* renderer, Span<const uint8_t> commands,
                            Span<const uint8_t> blobs, DeferredReplayState& state, const ReplayOptions& options);

// Asks the image filter again for the paints whose image it did not answer.
void retryPendingImagePaints(DeferredReplayState& state, const ReplayOptions& options);

}  // namespace rive::cmd
