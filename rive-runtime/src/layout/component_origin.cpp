// Component origins: the parent layout component learns that it has one, and
// recomputes its transform when the fractions change.
#include "rive/layout/component_origin.hpp"
#include "rive/artboard.hpp"
#include "rive/layout_component.hpp"
#include "rive/nested_artboard.hpp"

namespace rive {

StatusCode ComponentOrigin::onAddedDirty(CoreContext* context) {
  const StatusCode code = ComponentOriginBase::onAddedDirty(context);
  if (code != StatusCode::Ok) return code;
  if (parent() != nullptr && parent()->is<LayoutComponent>()) static_cast<LayoutComponent*>(parent())->markHasOrigin();
  return StatusCode::Ok;
}

void ComponentOrigin::applyTo(Artboard* instance) const {
  // The setters run the instance's change hooks and tell its data binds.
  instance->originX(originFractionX());
  instance->originY(originFractionY());
}

void ComponentOrigin::originChanged() {
  if (parent() != nullptr && parent()->is<NestedArtboard>()) {
    if (ArtboardInstance* instance = static_cast<NestedArtboard*>(parent())->artboardInstance()) applyTo(instance);
    return;
  }
  // An artboard keeps its own origin properties.
  if (parent() == nullptr || !parent()->is<LayoutComponent>() || parent()->is<Artboard>()) return;
  static_cast<LayoutComponent*>(parent())->markTransformDirty();
}

}  // namespace rive
