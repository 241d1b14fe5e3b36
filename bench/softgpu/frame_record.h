// One real sample frame of the GPU renderer, drawn on the Direct3D 11 stand-in
// over the soft GPU, recorded draw by draw through the device's draw observer:
// each draw's shaders (their SPIR-V), input layout, states, and the bytes of
// every buffer, texture and target it reads as they were when it ran. A pass
// is a run of draws into the same targets; its targets' bytes at its first draw
// are what a replay loads (a clear shows as one value in every texel).
// Benchmark only.
#pragma once

#include "lavapipe.h"

#include <d3d11_4.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace framerec {

using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

// A texture or a buffer as a draw saw it: its description and, for textures,
// every subresource packed one after another (rows of rowPitch bytes).
struct Image {
  uint32_t id = 0;  // the same resource has the same id across draws
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
  uint32_t width = 0, height = 1, mips = 1, slices = 1, samples = 1;
  struct Sub {
    size_t offset;
    uint32_t width, height, rowPitch;
  };
  std::vector<Sub> subs;
  Bytes bytes;
};

struct Element {
  std::string semantic;
  uint32_t index;
  DXGI_FORMAT format;
  uint32_t slot, offset;
  bool perInstance;
  uint32_t stepRate;
};

struct StageResources {
  // Register number and bytes of each bound constant buffer.
  std::vector<std::pair<uint32_t, Bytes>> constants;
  // Shader resource views: a buffer's viewed bytes (with the element size) or a texture.
  struct View {
    uint32_t reg;
    bool buffer;
    Bytes bytes;
    uint32_t elementBytes;
    DXGI_FORMAT format;
    std::shared_ptr<const Image> image;
  };
  std::vector<View> views;
  std::vector<std::pair<uint32_t, D3D11_SAMPLER_DESC>> samplers;
};

struct Draw {
  std::shared_ptr<const lavapipe::Shader> vs, ps;  // ps null: no pixel shader
  std::vector<Element> layout;
  struct Stream {
    Bytes bytes;  // from the bound offset on
    uint32_t stride;
  };
  Stream vertexBuffers[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT];
  Bytes indices;  // from the bound offset on
  uint32_t indexBytes = 2;
  D3D11_PRIMITIVE_TOPOLOGY topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
  StageResources vsResources, psResources;
  // The pixel shader's unordered-access views (register, then the view), as at the draw.
  std::vector<StageResources::View> pixelUavs;
  D3D11_RASTERIZER_DESC2 raster{};
  D3D11_BLEND_DESC1 blend{};
  D3D11_DEPTH_STENCIL_DESC depthStencil{};
  float blendFactor[4] = {1, 1, 1, 1};
  uint32_t sampleMask = 0xFFFFFFFF, stencilRef = 0;
  D3D11_VIEWPORT viewport{};
  bool scissorSet = false;
  D3D11_RECT scissor{};
  bool indexed = false;
  uint32_t count = 0, instanceCount = 1, start = 0, startInstance = 0;
  int32_t baseVertex = 0;
};

struct Target {
  uint32_t id = 0;
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;  // the view's format
  std::shared_ptr<const Image> initial;      // the texels before the pass's first draw
};

struct Pass {
  std::vector<Target> colors;  // render-target slots 0.. in order, id 0 for an empty slot
  Target depth;                // id 0: none
  std::vector<Draw> draws;
  bool pixelUavs = false;  // a draw bound pixel-shader UAVs
};

struct Frame {
  uint32_t width = 0, height = 0, samples = 0;
  std::vector<Pass> passes;
  std::vector<uint8_t> picture;  // the renderer's BGRA8 rows, top first
  // The best of three frames' flushes on the soft GPU: its draws, with the
  // backend's Direct3D calls but not the renderer's own CPU work.
  double seconds = 0;
};

// Draws `sample` (a .riv under the shared samples directory) posed at
// `seconds`, fitted to width x height in the renderer's msaa mode at
// `samples` samples: a warm-up, three timed frames, then one recorded. False with a reason
// when the sample, the device or the renderer is not there.
// `samples` 0 draws in the atomics mode instead.
bool recordSampleFrame(const std::string& samplePath, float seconds, uint32_t width, uint32_t height, uint32_t samples,
                       Frame& frame, std::string* error);

// A line on what the recorded frame holds: passes, draws, pipelines, and the
// features a replay needs.
std::string describe(const Frame& frame);

}  // namespace framerec
