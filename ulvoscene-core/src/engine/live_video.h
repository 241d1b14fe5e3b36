// The engine's live video: bindings of live sources to image assets, updated
// on every render, and the monitor output that draws the artboard a second
// time into a target of its own size.
#pragma once

#include <d3d11.h>
#include <wrl/client.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "d3d12_interop.h"
#include "decklink_output.h"
#include "live_source.h"
#include "look.h"
#include "rive/renderer.hpp"
#include "rive/renderer/d3d11/render_context_d3d_impl.hpp"

namespace ulvo {

struct LiveBinding {
  std::unique_ptr<capture::LiveSource> source;
  int32_t assetIndex = -1;
  uint64_t seenFrame = 0;  // 0: the next frame counts as new
  std::vector<uint8_t> frame;
  int32_t frameWidth = 0, frameHeight = 0;
  int32_t holdMode = 0;  // 0 keep the last frame, 1 the asset's own image, 2 opaque black
  rive::rcp<rive::RenderImage> keptImage;
  bool keptTaken = false;
  bool holdApplied = false;
  capture::LookAnalysis current, reference;
  capture::LookMatch match;
  bool matchValid = false;
  uint32_t measuredFrames = 0;
  std::vector<float> noiseWindow, softnessWindow;
  float noise = -1.0f, softness = -1.0f;

  void resetLook() {
    matchValid = false;
    measuredFrames = 0;
    noiseWindow.clear(), softnessWindow.clear();
    noise = softness = -1.0f;
  }
};

struct MonitorOutput {
  std::unique_ptr<capture::DeckLinkOutput> fill, key;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> texture;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> staging[2];
  bool staged[2] = {};
  int next = 0;
  rive::rcp<rive::gpu::RenderTargetD3D> target;
  SharedPicture picture;  // drawn into on Direct3D 12
  uint32_t width = 0, height = 0;
  uint64_t framesPushed = 0;
  bool testTarget = false;

  void dropOutputs() {
    key.reset();
    fill.reset();
  }
};

// The scale and offsets that fit an artboard into a target, centred.
struct MonitorFit {
  float scale, x, y;
};
MonitorFit fitMonitor(float targetWidth, float targetHeight, float artboardWidth, float artboardHeight);

}  // namespace ulvo
