// rive::ShapePaint: a fill or stroke of a shape (or of another paint
// container). It owns the render paint; its child mutator (solid colour or
// gradient) colours it, and its effects (trim, dash, feather) change what it
// draws.
#pragma once
#include "rive/generated/shape_paint_base.hpp"
#include "rive/renderer.hpp"

namespace rive {
class Dash;
class DashPath;
class Feather;
class LinearGradient;
class SolidColor;
class TrimPath;

// Path-space flags a paint asks its path in; 4 is world space.
enum PathSpace : uint32_t { PathSpaceLocal = 0, PathSpaceWorld = 4 };

class ShapePaint : public ShapePaintBase {
 public:
  StatusCode onAddedClean(CoreContext* context) override;

  virtual RenderPaintStyle style() const = 0;
  virtual FillRule renderFillRule() const { return FillRule::nonZero; }
  virtual uint32_t pathSpace() const { return PathSpaceLocal; }
  RenderPaint* renderPaint() const { return m_renderPaint.get(); }
  // The solid colour that paints it, null for a gradient or no mutator.
  SolidColor* solidColor() const { return m_solidColor; }
  // The paint's own blend mode when it has one, else `inherited`.
  BlendMode blendMode(BlendMode inherited) const;
  // The feather's strength, 0 without a feather.
  float featherStrength() const;

  // Draws `path` (in the current space of the renderer) with the effects.
  // `version` identifies the path's content for the cached render path.
  void draw(Renderer* renderer, const RawPath& path, uint64_t version, float opacity, BlendMode inherited);
  // Draws `path` the same way with another render paint (its style, colour,
  // blend and feather set from this paint), building `renderPath` when it
  // is null; a text draws its glyphs of other opacities so.
  void drawWith(Renderer* renderer, const RawPath& path, rcp<RenderPath>& renderPath, RenderPaint* paint, float opacity,
                BlendMode inherited);
  // A trim or dash changed: the cached render path is stale.
  void invalidateEffects() { m_cachedVersion = 0; }
  // The path after the stroke effects, for tests and hit testing.
  RawPath effectPath(const RawPath& path) const;

 protected:
  // Sets what the kind of paint decides on a render paint (fill or stroke,
  // and a stroke's thickness, cap and join).
  virtual void applyStyle(RenderPaint* paint) const;
  void isVisibleChanged() override {}
  rcp<RenderPaint> m_renderPaint;

 private:
  SolidColor* m_solidColor = nullptr;
  LinearGradient* m_gradient = nullptr;
  TrimPath* m_trimPath = nullptr;
  DashPath* m_dashPath = nullptr;
  Feather* m_feather = nullptr;
  rcp<RenderPath> m_renderPath;
  uint64_t m_cachedVersion = 0;
};
}  // namespace rive
