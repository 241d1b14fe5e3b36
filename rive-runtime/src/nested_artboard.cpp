// Nested artboards: their instances, drawing and the leaf's fit.
#include "rive/nested_artboard.hpp"
#include "rive/artboard.hpp"
#include "rive/file.hpp"
#include "rive/generated/all_types.hpp"
#include "rive/nested_artboard_leaf.hpp"
#include <algorithm>

namespace rive {
namespace {
// Depth of nested instancing on this thread (instancing recurses through it).
thread_local int nestingDepth = 0;
} // namespace

NestedArtboard::NestedArtboard() = default;
NestedArtboard::~NestedArtboard() = default;

StatusCode NestedArtboard::onAddedClean(CoreContext* context) {
    const StatusCode code = NestedArtboardBase::onAddedClean(context);
    if (code != StatusCode::Ok) return code;
    const Artboard* owner = artboard();
    const File* file = owner != nullptr ? owner->file() : nullptr;
    if (owner == nullptr || !owner->isInstance() || file == nullptr || artboardId() >= file->artboardCount() ||
        nestingDepth >= maxDepth)
        return StatusCode::Ok;
    nestingDepth++;
    m_instance = file->artboardAt(artboardId());
    nestingDepth--;
    if (m_instance) {
        m_instance->frameOrigin(false);
        m_instance->advance(0.0f);
    }
    return StatusCode::Ok;
}

bool NestedArtboard::advanceComponent(float elapsedSeconds, int) {
    return m_instance != nullptr && m_instance->advance(elapsedSeconds);
}

void NestedArtboard::draw(Renderer* renderer) {
    if (!m_instance || isHidden() || !(renderOpacity() > 0.0f)) return;
    const Mat2D transform = drawTransform();
    if (!std::isfinite(transform.determinant()) || !std::isfinite(transform.tx()) || !std::isfinite(transform.ty()))
        return;
    const bool clipped = applyClips(renderer);
    renderer->save();
    renderer->transform(transform);
    renderer->modulateOpacity(renderOpacity());
    // Changes made to the nested artboard since its last update show now.
    m_instance->updateComponents();
    m_instance->draw(renderer);
    renderer->restore();
    if (clipped) renderer->restore();
}

Mat2D computeFit(Fit fit, Vec2D alignment, const AABB& frame, const AABB& content) {
    const float cw = content.width(), ch = content.height();
    if (!(cw > 0.0f) || !(ch > 0.0f)) return Mat2D();
    const float sx = frame.width() / cw, sy = frame.height() / ch;
    float scaleX = 1.0f, scaleY = 1.0f;
    switch (fit) {
        case Fit::fill: scaleX = sx, scaleY = sy; break;
        case Fit::contain: scaleX = scaleY = std::min(sx, sy); break;
        case Fit::cover: scaleX = scaleY = std::max(sx, sy); break;
        case Fit::fitWidth: scaleX = scaleY = sx; break;
        case Fit::fitHeight: scaleX = scaleY = sy; break;
        case Fit::scaleDown: scaleX = scaleY = std::min(1.0f, std::min(sx, sy)); break;
        case Fit::none:
        case Fit::layout: break;
    }
    // The content's alignment point goes to the frame's alignment point.
    const Vec2D contentPoint(content.minX + cw * 0.5f + alignment.x * cw * 0.5f,
                             content.minY + ch * 0.5f + alignment.y * ch * 0.5f);
    const Vec2D framePoint(frame.minX + frame.width() * 0.5f + alignment.x * frame.width() * 0.5f,
                           frame.minY + frame.height() * 0.5f + alignment.y * frame.height() * 0.5f);
    return Mat2D::fromTranslate(framePoint.x, framePoint.y) * Mat2D::fromScale(scaleX, scaleY) *
           Mat2D::fromTranslate(-contentPoint.x, -contentPoint.y);
}

void NestedArtboardLeaf::update(ComponentDirt value) {
    NestedArtboardLeafBase::update(value);
    if (!rive::hasDirt(value, ComponentDirt::WorldTransform) || !m_instance) return;
    const LayoutComponent* source = nullptr;
    if (fitToLayoutAncestor()) {
        for (const ContainerComponent* p = parent(); p != nullptr && p != artboard(); p = p->parent())
            if (p->is<LayoutComponent>()) {
                source = static_cast<const LayoutComponent*>(p);
                break;
            }
    } else if (parent() != nullptr && parent() != artboard() && parent()->is<LayoutComponent>()) {
        source = static_cast<const LayoutComponent*>(parent());
    }
    ArtboardInstance& nested = *m_instance;
    const AABB own(-nested.originX() * nested.width(), -nested.originY() * nested.height(),
                   (1.0f - nested.originX()) * nested.width(), (1.0f - nested.originY()) * nested.height());
    // Without a layout engine here a layout component's bounds are its size.
    const AABB bounds = source != nullptr ? AABB(0.0f, 0.0f, source->width(), source->height()) : own;
    if (fitValue() == Fit::layout) {
        if (nested.width() != bounds.width()) nested.width(bounds.width());
        if (nested.height() != bounds.height()) nested.height(bounds.height());
        nested.advance(0.0f);
    }
    const AABB content(-nested.originX() * nested.width(), -nested.originY() * nested.height(),
                       (1.0f - nested.originX()) * nested.width(), (1.0f - nested.originY()) * nested.height());
    m_fitTransform = computeFit(fitValue(), Vec2D(alignmentX(), alignmentY()), bounds, content);
}
} // namespace rive
