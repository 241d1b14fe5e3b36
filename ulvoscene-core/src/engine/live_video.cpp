// Live bindings: starting clip and device sources under the host's ids, the
// per-render upload of each source's newest frame into its image asset with
// the look measurement against a reference, and the hold at a source's end.
#include "clip_source.h"
#include "rive/assets/image_asset.hpp"
#include "scene_engine.h"
#include "utf8.h"

namespace ulvo {

namespace {

// 16 x 16 opaque black, the picture of hold mode 2.
const uint8_t* blackPicture() {
  static const std::vector<uint8_t> pixels = [] {
    std::vector<uint8_t> p(16 * 16 * 4, 0);
    for (size_t i = 3; i < p.size(); i += 4) p[i] = 255;
    return p;
  }();
  return pixels.data();
}

bool failedStart(capture::LiveState state) {
  return state == capture::LiveState::FileMissing || state == capture::LiveState::Failed ||
         state == capture::LiveState::Stopped;
}

}  // namespace

int32_t SceneEngine::startClipSource(uint64_t id, const char* path, uint32_t flags, int32_t assetIndex) {
  if (id == 0 || !path) return int32_t(capture::LiveState::Failed);
  LiveBinding& binding = liveBindings[id];
  binding.assetIndex = assetIndex;
  if (binding.source) return int32_t(binding.source->state());
  auto source = std::make_unique<capture::ClipSource>(text::utf8ToWide(path), flags & 1, (flags & 2) != 0);
  const capture::LiveState state = source->start();
  // A source that could not start is not kept: the next start of the id
  // tries again, with the path it then names.
  if (failedStart(state)) {
    liveBindings.erase(id);
    return int32_t(state);
  }
  binding.source = std::move(source);
  return int32_t(state);
}

int32_t SceneEngine::startDeckLinkSource(uint64_t id, int32_t device, int32_t assetIndex) {
  if (id == 0) return int32_t(capture::LiveState::Failed);
  LiveBinding& binding = liveBindings[id];
  binding.assetIndex = assetIndex;
  if (binding.source) return int32_t(binding.source->state());
  auto source = std::make_unique<capture::DeckLinkSource>(device);
  const capture::LiveState state = source->start();
  binding.source = std::move(source);
  return int32_t(state);
}

void SceneEngine::updateLiveSources() {
  for (auto& [id, binding] : liveBindings) {
    if (!binding.source || binding.assetIndex == -1) continue;
    rive::ImageAsset* asset = binding.assetIndex >= 0 ? imageAssetAt(uint32_t(binding.assetIndex)) : nullptr;
    if (!asset) continue;
    if (!binding.keptTaken) {
      binding.keptImage = rive::ref_rcp(asset->renderImage());
      binding.keptTaken = true;
    }
    if (binding.source->latestFrame(binding.seenFrame, binding.frame, binding.frameWidth, binding.frameHeight)) {
      const uint32_t w = uint32_t(binding.frameWidth), h = uint32_t(binding.frameHeight);
      setAssetFrame(binding.assetIndex, id, binding.frame.data(), w, h, w * 4);
      binding.holdApplied = false;
      if (!binding.reference.empty()) {
        binding.current = capture::LookAnalysis::build(binding.frame.data(), w, h, w * 4);
        binding.matchValid = binding.reference.matchTo(binding.current, binding.match);
        if (binding.measuredFrames++ % 4 == 0) {
          auto [noise, softness] = capture::measureLookTexture(binding.frame.data(), w, h, w * 4);
          capture::updateRollingMedian(binding.noiseWindow, noise, binding.noise);
          capture::updateRollingMedian(binding.softnessWindow, softness, binding.softness);
        }
      }
    }
    const capture::LiveState state = binding.source->state();
    if ((state == capture::LiveState::Ended || state == capture::LiveState::Interrupted) && !binding.holdApplied) {
      binding.holdApplied = true;
      if (binding.holdMode == 1) {
        if (binding.keptImage) showOnAsset(asset, binding.keptImage);
      } else if (binding.holdMode == 2) {
        setAssetFrame(binding.assetIndex, id, blackPicture(), 16, 16, 64);
      }
    }
  }
}

int32_t SceneEngine::liveLookReference(uint64_t id, int32_t capture) {
  auto found = liveBindings.find(id);
  if (found == liveBindings.end() || !found->second.source) return 0;
  LiveBinding& b = found->second;
  b.resetLook();
  if (capture == 0) {
    b.reference = {};
    b.current = {};
    return 1;
  }
  // The size of the frame held, not the source's: a newer frame may differ.
  const int32_t w = b.frameWidth, h = b.frameHeight;
  if (w <= 0 || h <= 0 || b.frame.size() < size_t(w) * size_t(h) * 4) return 0;
  b.reference = capture::LookAnalysis::build(b.frame.data(), uint32_t(w), uint32_t(h), uint32_t(w) * 4);
  b.current = b.reference;
  b.matchValid = b.reference.matchTo(b.current, b.match);
  return b.reference.empty() ? 0 : 1;
}

}  // namespace ulvo

namespace ulvo::capture {

namespace {

int32_t emptyList(char* buffer, int32_t size) {
  if (buffer && size > 0) buffer[0] = '\0';
  return 1;
}

}  // namespace

int32_t listDeckLinkDevices(char* buffer, int32_t size) { return emptyList(buffer, size); }
int32_t listMonitorModes(char* buffer, int32_t size) { return emptyList(buffer, size); }

}  // namespace ulvo::capture
