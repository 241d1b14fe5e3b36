// Shapes and the drawing of drawables: composition, clips and paints.
#include "rive/shapes/shape.hpp"
#include "rive/artboard.hpp"
#include "rive/factory.hpp"
#include "rive/generated/all_types.hpp"
#include "rive/layout/layout_participant.hpp"
#include "rive/shapes/clipping_shape.hpp"
#include "rive/shapes/paint/shape_paint.hpp"
#include "rive/shapes/path.hpp"
#include <utility>

namespace rive {
// Composes each shape's paths into a local and a world outline, draws them with the shape's
// paints, and builds the clip paths that drawables apply first. A changed path or world transform
// marks the composition dirty, and the outline getters compose again on demand. Version counters
// rise only when an outline really differs, which tells paints and clips whether what they built
// from it still holds. Clipping shapes register with the drawables under their parent in
// onAddedClean, then compare their source shapes' world versions at each use.
void Shape::pathChanged() {
  m_compositionDirty = true;
  if (LayoutParticipant* participant = layoutParticipant()) participant->shapePathsChanged();
}

// The base class has to compute m_transform first, because the layout participant takes that
// result and returns the placed one.
void Shape::updateTransform() {
  ShapeBase::updateTransform();
  if (LayoutParticipant* participant = layoutParticipant()) m_transform = participant->placedTransform(m_transform);
}

void Shape::compose() {
  m_compositionDirty = false;
  // A shape that only moves keeps its local outline, and its render paths.
  std::swap(m_localPath, m_previousLocal);
  // The swaps keep the former outlines for the comparison below. composeInto rewinds both targets
  // before filling them, so the older contents now sitting there do no harm.
  std::swap(m_worldPath, m_previousWorld);
  composeInto();
  if (!(m_localPath == m_previousLocal)) m_localVersion++;
  if (!(m_worldPath == m_previousWorld)) m_worldVersion++;
}

void Shape::composeInto() {
  m_localPath.rewind();
  m_worldPath.rewind();
  // Remembered so that the getters notice a moved shape even before update has marked it dirty.
  m_composedWorld = worldTransform();
  Mat2D inverseWorld;
  // A world matrix with a zero scale has no inverse, so there is no local outline to be had, and
  // both outlines end up empty.
  const bool invertible = m_composedWorld.invert(&inverseWorld);
  for (Path* path : m_paths) {
    const Mat2D toWorld = path->pathTransform();
    m_worldPath.addPath(path->rawPath(), &toWorld);
  }
  // Bad numbers anywhere make the whole outline undrawable, not partly wrong.
  if (!m_worldPath.isFinite() || !invertible) {
    m_worldPath.rewind();
    return;
  }
  for (Path* path : m_paths) {
    // pathTransform leads to world space, so the shape's inverse brings it back to local: with the
    // shape at x = 100, a point at world x = 130 lands at 30.
    const Mat2D toLocal = inverseWorld * path->pathTransform();
    m_localPath.addPath(path->rawPath(), &toLocal);
  }
  // A nearly flat matrix can have a huge inverse that overflows here although the world outline
  // was finite. Both are dropped so that they agree.
  if (!m_localPath.isFinite()) {
    m_localPath.rewind();
    m_worldPath.rewind();
  }
}

const RawPath& Shape::localPath() {
  if (m_compositionDirty || m_composedWorld != worldTransform()) compose();
  return m_localPath;
}

const RawPath& Shape::worldPath() {
  if (m_compositionDirty || m_composedWorld != worldTransform()) compose();
  return m_worldPath;
}

void Shape::update(ComponentDirt value) {
  ShapeBase::update(value);
  if (rive::hasDirt(value, ComponentDirt::WorldTransform)) pathChanged();
}

void Shape::draw(Renderer* renderer) {
  if (isHidden() || shapePaints().empty()) return;
  const float opacity = renderOpacity();
  // Written as a negation so that a NaN opacity is skipped as well.
  if (!(opacity > 0.0f)) return;
  const bool clipped = applyClips(renderer);
  // One composition fills both outlines, so after this call both version counters are current too.
  const RawPath& local = localPath();
  for (ShapePaint* paint : shapePaints()) {
    if (!paint->isVisible()) continue;
    renderer->save();
    if (paint->pathSpace() == PathSpaceWorld) {
      const RawPath& world = worldPath();
      paint->draw(renderer, world, m_worldVersion, opacity, blendMode());
    } else {
      // Only the local outline needs the transform on the renderer; the world outline already
      // contains it.
      renderer->transform(worldTransform());
      paint->draw(renderer, local, m_localVersion, opacity, blendMode());
    }
    renderer->restore();
  }
  if (clipped) renderer->restore();
}

bool Drawable::applyClips(Renderer* renderer) {
  // True means a save was pushed, even if no clip was visible, and the caller must restore exactly
  // once.
  if (m_clippingShapes.empty()) return false;
  renderer->save();
  for (ClippingShape* clip : m_clippingShapes) {
    if (!clip->isVisible()) continue;
    RenderPath* path = clip->renderPath();
    // A clip with no outline hides everything it clips.
    if (path != nullptr) renderer->clipPath(path);
  }
  return true;
}

StatusCode ClippingShape::onAddedClean(CoreContext* context) {
  // The parent and every drawable under it are clipped; each clip walks its
  // own subtree once, so the work is the number of (drawable, clip) pairs.
  if (parent() != nullptr) {
    std::vector<Component*> under{parent()};
    while (!under.empty()) {
      Component* c = under.back();
      under.pop_back();
      if (c->is<Drawable>()) static_cast<Drawable*>(c)->addClippingShape(this);
      if (c->is<ContainerComponent>()) {
        const auto& children = static_cast<ContainerComponent*>(c)->children();
        under.insert(under.end(), children.begin(), children.end());
      }
    }
  }
  // The drawables are registered by now, so an unresolved source leaves a clip without shapes,
  // whose outline is empty.
  Core* source = context->resolve(sourceId());
  if (source == nullptr || !source->is<Node>()) return StatusCode::Ok;
  // The source and every shape under it; walked with a stack (deep trees).
  std::vector<Component*> pending{static_cast<Component*>(source)};
  while (!pending.empty()) {
    Component* c = pending.back();
    pending.pop_back();
    if (c->is<Shape>()) m_shapes.push_back(static_cast<Shape*>(c));
    if (c->is<ContainerComponent>()) {
      const auto& children = static_cast<ContainerComponent*>(c)->children();
      // Pushed in reverse so that the first child is popped first and m_shapes follows tree order.
      pending.insert(pending.end(), children.rbegin(), children.rend());
    }
  }
  return StatusCode::Ok;
}

RenderPath* ClippingShape::renderPath() {
  Factory* factory = artboard() != nullptr ? artboard()->factory() : nullptr;
  if (factory == nullptr) return nullptr;
  // With differing sizes stale is already true, and the short circuit in the loop then keeps
  // m_versions[i] from being read out of range.
  bool stale = !m_renderPath || m_versions.size() != m_shapes.size();
  for (size_t i = 0; i < m_shapes.size(); i++) {
    // Composes the shape if needed, so that the version read next is up to date.
    m_shapes[i]->worldPath();
    stale = stale || m_versions[i] != m_shapes[i]->worldPathVersion();
  }
  if (!stale) return m_renderPath.get();
  m_outline.rewind();
  m_versions.clear();
  for (Shape* shape : m_shapes) {
    m_versions.push_back(shape->worldPathVersion());
    if (!shape->isHidden()) m_outline.addPath(shape->worldPath());
  }
  factory->remakeRenderPath(m_renderPath, m_outline, fillRule() == 1 ? FillRule::evenOdd : FillRule::nonZero);
  return m_renderPath.get();
}
}  // namespace rive
