// The gradient family: stops to colour and position cells, and the shader
// each kind hands to the render paint.
#include "rive/shapes/paint/linear_gradient.hpp"
#include "rive/artboard.hpp"
#include "rive/factory.hpp"
#include "rive/generated/all_types.hpp"
#include "rive/shapes/paint/gradients.hpp"
#include "rive/shapes/paint/shape_paint.hpp"
#include <algorithm>
#include <cmath>

namespace rive {
// Turns gradient stops into colour and position arrays and puts the matching shader on a render
// paint. Setting up collects the stops and the owning paint, and buildDependencies finds the node
// whose space the end points live in. An update sorts the stops if needed and then runs applyTo,
// applyWithOpacity and makeGradient in turn; the last step differs for linear, radial and angular
// kinds. The colour and position arrays are members refilled on each application, so they hold the
// result of the latest one, whoever asked for it.
StatusCode LinearGradient::onAddedClean(CoreContext* context) {
  const StatusCode code = LinearGradientBase::onAddedClean(context);
  if (code != StatusCode::Ok) return code;
  for (Component* child : children())
    if (child->is<GradientStop>()) m_stops.push_back(static_cast<GradientStop*>(child));
  if (parent() != nullptr && parent()->is<ShapePaint>()) m_paint = static_cast<ShapePaint*>(parent());
  return StatusCode::Ok;
}

void LinearGradient::buildDependencies() {
  LinearGradientBase::buildDependencies();
  ContainerComponent* container = m_paint != nullptr ? m_paint->parent() : nullptr;
  // The nearest Node above the paint's parent, that parent included, supplies the transform for
  // world space paints.
  for (ContainerComponent* p = container; p != nullptr; p = p->parent()) {
    if (p->is<Node>()) {
      m_node = static_cast<Node*>(p);
      break;
    }
  }
  // Without a node the gradient depends on the paint's container instead; the self check keeps it
  // from becoming its own dependent.
  Component* dependsOn = m_node != nullptr ? static_cast<Component*>(m_node) : container;
  if (dependsOn != nullptr && dependsOn != this) dependsOn->addDependent(this);
}

Factory* LinearGradient::factory() const { return artboard() != nullptr ? artboard()->factory() : nullptr; }

void LinearGradient::renderOpacity(float value) {
  // An unchanged value adds no dirt, so setting the same opacity again causes no shader rebuild.
  if (m_renderOpacity == value) return;
  m_renderOpacity = value;
  addDirt(ComponentDirt::Paint);
}

void LinearGradient::update(ComponentDirt value) {
  // Sorting has to come before applyTo below, which copies the stops in their stored order.
  if (rive::hasDirt(value, ComponentDirt::Stops))
    std::sort(m_stops.begin(), m_stops.end(),
              [](const GradientStop* a, const GradientStop* b) { return a->position() < b->position(); });
  constexpr ComponentDirt rebuild =
      ComponentDirt::BindingTarget | ComponentDirt::Stops | ComponentDirt::Paint | ComponentDirt::Transform;
  if (!rive::hasDirt(value, rebuild)) {
    // World space end points are baked into the shader, so a moved node means a rebuild. For a
    // local space paint a world transform change alone needs none.
    const bool world = m_paint != nullptr && (m_paint->pathSpace() & PathSpaceWorld) != 0;
    if (!(world && rive::hasDirt(value, ComponentDirt::WorldTransform))) return;
  }
  // The factor is 1 because applyTo already multiplies by the stored render opacity.
  if (m_paint != nullptr) applyTo(m_paint->renderPaint(), 1.0f);
  // The flags are read back from m_colors, so they describe colours after opacity: an opaque stop
  // at half opacity counts as both visible and transparent.
  m_someVisible = m_someTransparent = false;
  for (ColorInt color : m_colors) {
    const int alpha = colorAlpha(color);
    m_someVisible |= alpha > 0;
    m_someTransparent |= alpha < 255;
  }
}

void LinearGradient::applyTo(RenderPaint* paint, float opacity) { applyWithOpacity(paint, m_renderOpacity * opacity); }

void LinearGradient::applyWithOpacity(RenderPaint* paint, float opacity) {
  if (paint == nullptr) return;
  Vec2D start(startX(), startY()), end(endX(), endY());
  const bool world = m_paint != nullptr && (m_paint->pathSpace() & PathSpaceWorld) != 0;
  if (world && m_node != nullptr) {
    start = m_node->worldTransform() * start;
    end = m_node->worldTransform() * end;
  }
  const float o = LinearGradientBase::opacity() * opacity;
  const size_t count = m_stops.size();
  m_colors.assign(count, 0);
  m_positions.assign(count, 0.0f);
  float* positions = m_positions.data();
  for (size_t i = 0; i < count; i++) {
    const ColorInt color = m_stops[i]->colorValue();
    // A stop alpha of 200 with a combined opacity of 0.5 becomes 100. The clamp stops opacities
    // above 1 from overflowing the alpha byte.
    const float alpha = std::clamp(static_cast<float>(colorAlpha(color)) / 255.0f * o, 0.0f, 1.0f);
    // A value that is not a number passes through clamp unchanged, so it is turned into 0 here
    // before rounding.
    m_colors[i] = colorWithAlpha(color, static_cast<int>(std::lround((std::isnan(alpha) ? 0.0f : alpha) * 255.0f)));
    const float position = m_stops[i]->position();
    positions[i] = std::isnan(position) ? 0.0f : std::clamp(position, 0.0f, 1.0f);
  }
  makeGradient(paint, start, end, m_colors.data(), positions, count);
}

void LinearGradient::makeGradient(RenderPaint* paint, Vec2D start, Vec2D end, const ColorInt colors[],
                                  const float positions[], size_t count) {
  Factory* f = factory();
  // With no factory the shader is cleared, so the paint does not keep an earlier gradient.
  paint->shader(f != nullptr ? f->makeLinearGradient(start.x, start.y, end.x, end.y, colors, positions, count)
                             : nullptr);
}

// The start point is the centre and the distance to the end point is the radius: (0, 0) to (30,
// 40) gives 50. Both points have already been moved to world space where the paint needs it.
void RadialGradient::makeGradient(RenderPaint* paint, Vec2D start, Vec2D end, const ColorInt colors[],
                                  const float positions[], size_t count) {
  Factory* f = factory();
  paint->shader(f != nullptr
                    ? f->makeRadialGradient(start.x, start.y, Vec2D::distance(start, end), colors, positions, count)
                    : nullptr);
}

// Applied to a point, the scale comes first, then the rotation, then the translation.
Mat2D AngularGradient::placement() const {
  return Mat2D::fromTranslate(gradientTranslationX(), gradientTranslationY()) *
         Mat2D::fromRotation(gradientRotation()) * Mat2D::fromScale(gradientScaleX(), gradientScaleY());
}

// The start and end points are ignored; the placement transform alone positions this kind, and it
// is set even when no shader could be made.
void AngularGradient::makeGradient(RenderPaint* paint, Vec2D, Vec2D, const ColorInt colors[], const float positions[],
                                   size_t count) {
  Factory* f = factory();
  paint->shader(f != nullptr ? f->makeAngularGradient(colors, positions, count) : nullptr);
  paint->setGradientTransform(placement());
}

void GradientStop::colorValueChanged() {
  if (parent() != nullptr && parent()->is<LinearGradient>()) static_cast<LinearGradient*>(parent())->markStopsDirty();
}

// A position change takes the same route as a colour change, since both mark the parent's stops
// dirty and the update then re-sorts.
void GradientStop::positionChanged() { colorValueChanged(); }
}  // namespace rive
