/*
 * Makes render objects that simply store what they are given, and writes every draw and clip down
 * as a command. The renderer keeps a stack of transforms moved by save, restore and transform, and
 * each command copies the top of it along with the path, paint or image details. Tests can
 * therefore read the commands after the scene has changed or reused its objects. The renderer
 * casts paths and paints to the recorded types, so they have to come from this factory.
 */
#include "rive_test_renderer/recording_renderer.hpp"
#include <cstring>

namespace rivetest {
using namespace rive;

rcp<RenderBuffer> RecordingFactory::makeRenderBuffer(RenderBufferType t, RenderBufferFlags f, size_t size) {
  return make_rcp<RecordedBuffer>(t, f, size);
}

rcp<RenderShader> RecordingFactory::makeLinearGradient(float sx, float sy, float ex, float ey, const ColorInt colors[],
                                                       const float stops[], size_t count) {
  auto s = make_rcp<RecordedShader>();
  s->kind = RecordedShader::Kind::linear;
  s->sx = sx, s->sy = sy, s->ex = ex, s->ey = ey;
  // Colours and stops are copied, so the caller's arrays may go away; both must hold count
  // entries.
  s->colors.assign(colors, colors + count);
  s->stops.assign(stops, stops + count);
  return s;
}

rcp<RenderShader> RecordingFactory::makeRadialGradient(float cx, float cy, float r, const ColorInt colors[],
                                                       const float stops[], size_t count) {
  auto s = make_rcp<RecordedShader>();
  s->kind = RecordedShader::Kind::radial;
  // The centre is stored in the start point, while ex and ey stay 0.
  s->sx = cx, s->sy = cy, s->radius = r;
  s->colors.assign(colors, colors + count);
  s->stops.assign(stops, stops + count);
  return s;
}

rcp<RenderShader> RecordingFactory::makeAngularGradient(const ColorInt colors[], const float stops[], size_t count) {
  auto s = make_rcp<RecordedShader>();
  s->kind = RecordedShader::Kind::angular;
  s->colors.assign(colors, colors + count);
  s->stops.assign(stops, stops + count);
  return s;
}

rcp<RenderPath> RecordingFactory::makeRenderPath(const RawPath& path, FillRule rule) {
  auto p = make_rcp<RecordedPath>();
  p->path = path;
  p->rule = rule;
  return p;
}

rcp<RenderPath> RecordingFactory::makeEmptyRenderPath() { return make_rcp<RecordedPath>(); }
rcp<RenderPaint> RecordingFactory::makeRenderPaint() { return make_rcp<RecordedPaint>(); }
rcp<RenderImage> RecordingFactory::decodeImage(Span<const uint8_t> bytes) {
  // Empty input gives null, like a failed decode; the content of the bytes is not looked at.
  return bytes.empty() ? nullptr : make_rcp<RecordedImage>(16, 16);
}

void RecordingRenderer::save() { m_stack.push_back(m_stack.back()); }

void RecordingRenderer::restore() {
  // The first transform is kept so that m_stack.back() stays valid. After save, restore, restore
  // the balance is 0 and unbalancedRestores is 1, so a check for balanced frames needs both.
  if (m_stack.size() > 1)
    m_stack.pop_back();
  else
    unbalancedRestores++;
}

DrawCommand& RecordingRenderer::record(DrawCommand::Kind kind) {
  // The reference is good only until the next command is recorded, as growth of the vector may
  // move its elements.
  DrawCommand& c = commands.emplace_back();
  c.kind = kind;
  c.transform = m_stack.back();
  c.depth = m_stack.size() - 1;
  return c;
}

DrawCommand& RecordingRenderer::recordImage(DrawCommand::Kind kind, const RenderImage* image, ImageSampler sampler,
                                            BlendMode mode, float opacity) {
  DrawCommand& c = record(kind);
  c.sampler = sampler;
  c.blendMode = mode;
  c.opacity = opacity;
  // The image is read here, so it must not be null.
  c.imageWidth = image->width();
  c.imageHeight = image->height();
  return c;
}

void RecordingRenderer::drawPath(RenderPath* path, RenderPaint* paint) {
  DrawCommand& c = record(DrawCommand::Kind::path);
  // The path is copied whole, so a later rewind does not alter the command. The paint's state is
  // copied too, but a shader in it is shared.
  c.path = static_cast<RecordedPath*>(path)->path;
  c.rule = static_cast<RecordedPath*>(path)->rule;
  c.paint = static_cast<RecordedPaint*>(paint)->state;
}

void RecordingRenderer::clipPath(RenderPath* path) {
  // The command's paint keeps its defaults, as a clip has none.
  DrawCommand& c = record(DrawCommand::Kind::clip);
  c.path = static_cast<RecordedPath*>(path)->path;
  c.rule = static_cast<RecordedPath*>(path)->rule;
}

void RecordingRenderer::drawImage(const RenderImage* image, ImageSampler sampler, BlendMode mode, float opacity) {
  recordImage(DrawCommand::Kind::image, image, sampler, mode, opacity);
}

void RecordingRenderer::drawImageMesh(const RenderImage* image, ImageSampler sampler, rcp<RenderBuffer>,
                                      rcp<RenderBuffer>, rcp<RenderBuffer> indices, uint32_t vertexCount,
                                      uint32_t indexCount, BlendMode mode, float opacity) {
  DrawCommand& c = recordImage(DrawCommand::Kind::imageMesh, image, sampler, mode, opacity);
  c.vertexCount = vertexCount;
  c.indexCount = indexCount;
  // The indices are copied only from a recorded buffer that is long enough: 6 indices need 12
  // bytes. Otherwise the list stays empty while indexCount still holds the number asked for.
  if (auto* recorded = dynamic_cast<RecordedBuffer*>(indices.get());
      recorded != nullptr && recorded->bytes.size() >= indexCount * sizeof(uint16_t)) {
    c.indices.resize(indexCount);
    std::memcpy(c.indices.data(), recorded->bytes.data(), indexCount * sizeof(uint16_t));
  }
}

// The pointers lead into commands, so recording or clearing commands can leave them dangling.
std::vector<const DrawCommand*> RecordingRenderer::paths() const {
  std::vector<const DrawCommand*> out;
  for (const DrawCommand& c : commands)
    if (c.kind == DrawCommand::Kind::path) out.push_back(&c);
  return out;
}
}  // namespace rivetest
