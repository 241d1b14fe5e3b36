// rive::RiveRenderer: the rive::Renderer of the GPU path renderer. It keeps
// the save/restore stack (transform, clip, opacity), turns each drawing call
// into draws and pushes them to the render context, together with the clip
// updates that the draw's clip needs in the current logical flush. A group
// that does not fit opens a new logical flush and is built again; one that
// does not fit even there is dropped.
#pragma once
#include "rive/renderer.hpp"
#include "rive/renderer/draw.hpp"
#include "rive/renderer/render_context.hpp"
#include "rive/renderer/rive_render_path.hpp"
#include <vector>

namespace rive {

// What a RiveRenderer keeps between its calls. The render context lends it
// to each renderer and takes it back when the renderer ends, so that a
// renderer made for every frame finds its stacks already grown.
struct RiveRendererStorage {
  struct ClipElement {
    RawPath path;  // in the element's own space
    Mat2D matrix;
    FillRule fillRule = FillRule::nonZero;
    gpu::IAABB pixelBounds{0, 0, 0, 0};
    uint32_t clipID = 0;  // in the logical flush of generation `generation`
    uint64_t generation = 0;
  };
  struct State {
    Mat2D matrix;
    size_t clipStackHeight = 0;
    float opacity = 1;
    gpu::IAABB clipBounds;  // the intersection of every clip's pixel bounds
    bool clipEmpty = false;
    bool hasClipRect = false;
    Mat2D clipRectInverseMatrix;
    gpu::IAABB clipRectPixelBounds{0, 0, 0, 0};
    bool clipRectAxisAligned = false;
    AABB clipRectPixels;  // the rectangle itself when axis-aligned
  };
  std::vector<State> stack;
  std::vector<ClipElement> clipStack;
  std::vector<gpu::DrawUniquePtr> group;
};

class RiveRenderer : public Renderer {
 public:
  // Must end before its render context does.
  explicit RiveRenderer(gpu::RenderContext* context);
  ~RiveRenderer() override;
  RiveRenderer(const RiveRenderer&) = delete;
  RiveRenderer& operator=(const RiveRenderer&) = delete;

  void save() override;
  void restore() override;
  void transform(const Mat2D& matrix) override;
  void drawPath(RenderPath* path, RenderPaint* paint) override;
  void clipPath(RenderPath* path) override;
  void drawImage(const RenderImage* image, ImageSampler sampler, BlendMode blendMode, float opacity,
                 uint32_t trailingValue) override;
  void drawImage(const RenderImage* image, ImageSampler sampler, BlendMode blendMode, float opacity) override {
    drawImage(image, sampler, blendMode, opacity, 0);
  }
  void drawImageMesh(const RenderImage* image, ImageSampler sampler, rcp<RenderBuffer> vertices,
                     rcp<RenderBuffer> uvCoords, rcp<RenderBuffer> indices, uint32_t vertexCount, uint32_t indexCount,
                     BlendMode blendMode, float opacity, uint32_t trailingValue) override;
  void drawImageMesh(const RenderImage* image, ImageSampler sampler, rcp<RenderBuffer> vertices,
                     rcp<RenderBuffer> uvCoords, rcp<RenderBuffer> indices, uint32_t vertexCount, uint32_t indexCount,
                     BlendMode blendMode, float opacity) override {
    drawImageMesh(image, sampler, std::move(vertices), std::move(uvCoords), std::move(indices), vertexCount, indexCount,
                  blendMode, opacity, 0);
  }
  void drawImageMeshInstanced(const RenderImage* image, ImageSampler sampler, rcp<RenderBuffer> vertices,
                              rcp<RenderBuffer> uvCoords, rcp<RenderBuffer> indices, uint32_t vertexCount,
                              uint32_t indexCount, rcp<ImageMeshInstances> instances) override;
  void modulateOpacity(float opacity) override;

  // The modulation colour of the current state (white with the opacity).
  float currentOpacity() const { return m_stack.back().opacity; }
  const Mat2D& currentMatrix() const { return m_stack.back().matrix; }
  size_t saveDepth() const { return m_stack.size() - 1; }

 private:
  // Makes the draw (given the pixel limits of frame and clip) and pushes it
  // with its clip updates; retries once in a new logical flush when refused.
  template <typename MakeDraw>
  void clipAndPush(MakeDraw&& makeDraw);
  bool buildClip(uint32_t* clipID, bool* clippedOut);
  gpu::IAABB frameLimits() const;

  using State = RiveRendererStorage::State;
  using ClipElement = RiveRendererStorage::ClipElement;

  gpu::RenderContext* m_context;
  std::unique_ptr<RiveRendererStorage> m_storage;
  std::vector<State>& m_stack;
  std::vector<ClipElement>& m_clipStack;  // live up to m_clipElementsUsed; the rest kept for reuse
  std::vector<gpu::DrawUniquePtr>& m_group;
  size_t m_clipElementsUsed = 0;
  uint64_t m_clipGeneration = 1;
};

}  // namespace rive
