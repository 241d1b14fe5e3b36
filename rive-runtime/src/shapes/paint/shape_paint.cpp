// Shape paints: set-up of the render paint, colouring and effects.
#include "rive/shapes/paint/shape_paint.hpp"
#include "rive/artboard.hpp"
#include "rive/factory.hpp"
#include "rive/generated/all_types.hpp"
#include "rive/interfaces/interface_casts.hpp"
#include "rive/interfaces/shape_paint_container.hpp"

namespace rive {
// Collects a paint's colour source and effects from its children, then draws paths with them. The
// two draw routes differ in who owns the state: draw uses this paint's own render paint and cached
// render path, while drawWith works on a paint and path cache supplied by the caller. Both send
// geometry through trim and dash where they apply, then set colour, blend mode and feather just
// before drawing. Edits to trim, dash or a single dash travel up through the parents to invalidate
// the paint's effects. If several children of one kind exist, the last one is used.
StatusCode ShapePaint::onAddedClean(CoreContext* context) {
  const StatusCode code = ShapePaintBase::onAddedClean(context);
  if (code != StatusCode::Ok) return code;
  if (ShapePaintContainer* container = asShapePaintContainer(parent())) container->addPaint(this);
  for (Component* child : children()) {
    if (child->is<SolidColor>())
      m_solidColor = static_cast<SolidColor*>(child);
    else if (child->is<LinearGradient>())
      m_gradient = static_cast<LinearGradient*>(child);
    else if (child->is<TrimPath>())
      m_trimPath = static_cast<TrimPath*>(child);
    else if (child->is<DashPath>())
      m_dashPath = static_cast<DashPath*>(child);
    else if (child->is<Feather>())
      m_feather = static_cast<Feather*>(child);
  }
  Factory* factory = artboard() != nullptr ? artboard()->factory() : nullptr;
  if (factory != nullptr) m_renderPaint = factory->makeRenderPaint();
  if (m_renderPaint) m_renderPaint->style(style());
  return StatusCode::Ok;
}

BlendMode ShapePaint::blendMode(BlendMode inherited) const {
  const uint32_t value = blendModeValue();
  // Values other than 3 and 14 to 28 fall back to the inherited mode, so the cast is made for
  // accepted numbers alone.
  return value == 3 || (value >= 14 && value <= 28) ? static_cast<BlendMode>(value) : inherited;
}

// Fills come back unchanged. The trim runs before the dash, so the pattern is laid along the
// trimmed pieces and starts anew on each.
RawPath ShapePaint::effectPath(const RawPath& path) const {
  if (style() != RenderPaintStyle::stroke) return path;
  RawPath out = m_trimPath != nullptr ? m_trimPath->apply(path) : path;
  if (m_dashPath != nullptr) out = m_dashPath->apply(out);
  return out;
}

void ShapePaint::draw(Renderer* renderer, const RawPath& path, uint64_t version, float opacity, BlendMode inherited) {
  if (!m_renderPaint || path.empty()) return;
  // The render path is rebuilt when the version differs from the cached one, so a caller has to
  // pass a new version whenever the path's geometry changes.
  if (!m_renderPath || m_cachedVersion != version) {
    // Only a trim or dash makes another outline; the rest draw `path` itself.
    const bool effects = style() == RenderPaintStyle::stroke && (m_trimPath != nullptr || m_dashPath != nullptr);
    const RawPath effected = effects ? effectPath(path) : RawPath();
    const RawPath& geometry = effects ? effected : path;
    artboard()->factory()->remakeRenderPath(m_renderPath, geometry, renderFillRule());
    m_cachedVersion = version;
  }
  if (!m_renderPath) return;
  if (m_solidColor != nullptr) {
    // A shader left on the paint would stand in for the plain colour, so it is cleared first.
    m_renderPaint->shader(nullptr);
    m_renderPaint->color(colorModulateOpacity(m_solidColor->colorValue(), opacity));
  } else if (m_gradient != nullptr) {
    // The shader stays on the render paint between draws, so it is rebuilt here if the opacity has
    // changed. Applying it at once matters because the dirt added by the setter is not handled
    // until an update.
    if (m_gradient->renderOpacity() != opacity) {
      m_gradient->renderOpacity(opacity);
      m_gradient->applyTo(m_renderPaint.get(), 1.0f);
    }
  } else {
    return;
  }
  m_renderPaint->blendMode(blendMode(inherited));
  m_renderPaint->feather(featherStrength());
  renderer->drawPath(m_renderPath.get(), m_renderPaint.get());
}

// The caller's render path is built once, while it is null, and is not checked against later
// changes; the caller has to reset it when the path or its effects change.
void ShapePaint::drawWith(Renderer* renderer, const RawPath& path, rcp<RenderPath>& renderPath, RenderPaint* paint,
                          float opacity, BlendMode inherited) {
  if (paint == nullptr || path.empty() || (m_solidColor == nullptr && m_gradient == nullptr)) return;
  if (!renderPath) renderPath = artboard()->factory()->makeRenderPath(effectPath(path), renderFillRule());
  if (!renderPath) return;
  // The supplied paint may carry settings from another use, so the style is set in full on each
  // call.
  applyStyle(paint);
  if (m_solidColor != nullptr) {
    paint->shader(nullptr);
    paint->color(colorModulateOpacity(m_solidColor->colorValue(), opacity));
  } else {
    // This bypasses the gradient's stored render opacity, so draw can still compare against the
    // value it last set.
    m_gradient->applyWithOpacity(paint, opacity);
  }
  paint->blendMode(blendMode(inherited));
  paint->feather(featherStrength());
  renderer->drawPath(renderPath.get(), paint);
}

float ShapePaint::featherStrength() const {
  return m_feather != nullptr && std::isfinite(m_feather->strength()) ? m_feather->strength() : 0.0f;
}

void ShapePaint::applyStyle(RenderPaint* paint) const { paint->style(style()); }

void Stroke::applyStyle(RenderPaint* paint) const {
  paint->style(RenderPaintStyle::stroke);
  const float t = thickness();
  // A thickness that is negative, zero or not a finite number becomes 0.
  paint->thickness(std::isfinite(t) && t > 0.0f ? t : 0.0f);
  // Caps and joins outside 0 to 2 fall back to butt and miter, which avoids casting to an enum
  // value that does not exist.
  paint->cap(cap() <= 2 ? static_cast<StrokeCap>(cap()) : StrokeCap::butt);
  paint->join(join() <= 2 ? static_cast<StrokeJoin>(join()) : StrokeJoin::miter);
}

StatusCode Stroke::onAddedClean(CoreContext* context) {
  const StatusCode code = StrokeBase::onAddedClean(context);
  // The stroke settings can be applied only after the base call, which creates the render paint.
  if (code == StatusCode::Ok) applyStroke();
  return code;
}

void Stroke::applyStroke() {
  if (!m_renderPaint) return;
  applyStyle(m_renderPaint.get());
  m_renderPaint->invalidateStroke();
}

void TrimPath::invalidate() {
  if (parent() != nullptr && parent()->is<ShapePaint>()) static_cast<ShapePaint*>(parent())->invalidateEffects();
  addDirt(ComponentDirt::Paint);
}

RawPath TrimPath::apply(const RawPath& path) const { return trimPath(path, start(), end(), offset(), mode()); }

void DashPath::invalidate() {
  if (parent() != nullptr && parent()->is<ShapePaint>()) static_cast<ShapePaint*>(parent())->invalidateEffects();
  addDirt(ComponentDirt::Paint);
}

// A dash holds no outline itself, so it passes the change to its DashPath, which in turn
// invalidates the paint.
void Dash::invalidate() {
  if (parent() != nullptr && parent()->is<DashPath>()) static_cast<DashPath*>(parent())->invalidate();
}

// The pattern is gathered from the Dash children on each call, in child order, so on and off
// follow from their position. With no such child the pattern is empty and dashPath returns the
// path as it came.
RawPath DashPath::apply(const RawPath& path) const {
  std::vector<DashInterval> pattern;
  for (const Component* child : children())
    if (child->is<Dash>()) {
      const auto* dash = static_cast<const Dash*>(child);
      pattern.push_back({dash->length(), dash->lengthIsPercentage()});
    }
  return dashPath(path, pattern, offset(), offsetIsPercentage());
}
}  // namespace rive
