// Nested artboards: their instances, drawing and the leaf's fit.
#include "rive/nested_artboard.hpp"
#include "rive/layout/component_origin.hpp"
#include "rive/animation/linear_animation_instance.hpp"
#include "rive/animation/state_machine.hpp"
#include "rive/animation/state_machine_instance.hpp"
#include "rive/artboard.hpp"
#include "rive/file.hpp"
#include "rive/generated/all_types.hpp"
#include "rive/layout_component.hpp"
#include "rive/nested_artboard_layout.hpp"
#include "rive/nested_artboard_leaf.hpp"
#include "rive/data_bind/data_context.hpp"
#include <algorithm>

namespace rive {
namespace {
// Depth of nested instancing on this thread (instancing recurses through it).
thread_local int nestingDepth = 0;
}  // namespace

// One nested animation of this artboard, running on the nested instance.
struct NestedArtboard::Player {
  NestedAnimation* source = nullptr;
  // buildPlayers sets one of these two, according to the kind of source, and keeps no player for
  // which it could set neither.
  std::unique_ptr<StateMachineInstance> machine;
  std::unique_ptr<LinearAnimationInstance> linear;
};

// Defaulted here, where Player is complete: destroying the players that m_players owns needs the
// full type.
NestedArtboard::NestedArtboard() = default;
NestedArtboard::~NestedArtboard() = default;

// Runs from advanceComponent once per nested instance: the flag stops a second build, and
// updateArtboard clears it when it swaps the instance.
void NestedArtboard::buildPlayers() {
  m_playersBuilt = true;
  if (!m_instance) return;
  for (Component* child : children()) {
    if (child == nullptr || !child->is<NestedAnimation>()) continue;
    auto player = std::make_unique<Player>();
    player->source = static_cast<NestedAnimation*>(child);
    const uint32_t id = player->source->animationId();
    if (child->is<NestedStateMachine>()) {
      if (const StateMachine* machine = m_instance->stateMachine(id)) {
        player->machine = std::make_unique<StateMachineInstance>(machine, m_instance.get());
        // Covers a context bound before the machines existed; bindDataContext passes later ones
        // on.
        if (m_instance->dataContext() != nullptr) player->machine->dataContext(m_instance->dataContext());
      }
    } else if (const LinearAnimation* animation = m_instance->animation(id)) {
      player->linear = std::make_unique<LinearAnimationInstance>(animation, m_instance.get());
    }
    if (player->machine || player->linear) m_players.push_back(std::move(player));
  }
}

// The players keep ownership, so callers must not hold these pointers across updateArtboard, which
// destroys the players.
std::vector<StateMachineInstance*> NestedArtboard::stateMachines() const {
  std::vector<StateMachineInstance*> out;
  for (const auto& player : m_players)
    if (player->machine) out.push_back(player->machine.get());
  return out;
}

// Undoes the transform that draw uses, so a point maps to what is shown under it. The output is
// meaningful only when the result is true.
bool NestedArtboard::worldToNested(Vec2D world, Vec2D& nested) const {
  if (!m_instance || isHidden()) return false;
  Mat2D inverse;
  // A nested artboard scaled to zero has no inverse, so no point can be mapped into it.
  if (!drawTransform().invert(&inverse)) return false;
  nested = inverse * world;
  return std::isfinite(nested.x) && std::isfinite(nested.y);
}

void NestedArtboard::bindDataContext(const DataContext* parent) {
  // Remembered even without an instance, because updateArtboard binds the next instance to the
  // same context.
  m_parentContext = parent;
  if (!m_instance) return;
  // The nested artboard shows the instance of its own view model that the
  // outer context holds; its binds also see the outer context.
  ViewModelInstance* own = parent != nullptr ? parent->instanceOf(m_instance->viewModelId()) : nullptr;
  // Comes before the loop over the machines, which take the context that the instance holds after
  // this call.
  m_instance->bindViewModelInstance(ref_rcp(own), parent);
  for (const auto& player : m_players)
    if (player->machine) player->machine->dataContext(m_instance->dataContext());
}

// Null both when no player has this source and when its player runs a linear animation.
StateMachineInstance* NestedArtboard::nestedStateMachine(const Core* nestedAnimation) const {
  for (const auto& player : m_players)
    if (player->source == nestedAnimation) return player->machine.get();
  return nullptr;
}

// Goes up from the trigger to its nested state machine and on to the nested artboard, which finds
// the running machine. Until the players are built there is none, and the call has no effect.
void NestedTrigger::fire() {
  ContainerComponent* machine = parent();
  if (machine == nullptr || !machine->is<NestedStateMachine>() || machine->parent() == nullptr ||
      !machine->parent()->is<NestedArtboard>())
    return;
  auto* nested = static_cast<NestedArtboard*>(machine->parent());
  StateMachineInstance* instance = nested->nestedStateMachine(machine);
  if (instance == nullptr) return;
  SMIInput* input = instance->input(inputId());
  // The id alone does not tell the input's kind, so the type is checked before the cast.
  if (input != nullptr && input->input()->is<StateMachineTrigger>()) static_cast<SMITrigger*>(input)->fire();
}

StatusCode NestedArtboard::onAddedClean(CoreContext* context) {
  const StatusCode code = NestedArtboardBase::onAddedClean(context);
  if (code != StatusCode::Ok) return code;
  const Artboard* owner = artboard();
  const File* file = owner != nullptr ? owner->file() : nullptr;
  // None of these cases is an error: the component just stays without an instance, which the other
  // methods check for. The depth limit ends the recursion of an artboard that nests itself.
  if (owner == nullptr || !owner->isInstance() || file == nullptr || artboardId() >= file->artboardCount() ||
      nestingDepth >= maxDepth)
    return StatusCode::Ok;
  m_instance = instantiate(file->artboard(artboardId()), nestingDepth);
  return StatusCode::Ok;
}

// The depth comes from the caller: onAddedClean passes this thread's current nesting, whereas
// updateArtboard, which can run outside any instancing, derives it from the owner's place among
// its hosts.
std::unique_ptr<ArtboardInstance> NestedArtboard::instantiate(Artboard* source, int depth) {
  const Artboard* owner = artboard();
  const File* file = owner != nullptr ? owner->file() : nullptr;
  if (file == nullptr || source == nullptr || depth >= maxDepth) return nullptr;
  // Raised only during the call, so two nested artboards side by side count as the same level and
  // only one inside the other goes deeper.
  nestingDepth++;
  std::unique_ptr<ArtboardInstance> instance = file->instantiateArtboard(source);
  nestingDepth--;
  if (instance) {
    instance->host(this);
    instance->frameOrigin(false);
    // The first component origin child sets the instance's origin.
    for (Component* child : children())
      if (child != nullptr && child->is<ComponentOrigin>()) {
        static_cast<ComponentOrigin*>(child)->applyTo(instance.get());
        break;
      }
    // Comes last, so that this first advance already runs with the host and the origin in place.
    instance->advance(0.0f);
  }
  return instance;
}

void NestedArtboard::updateArtboard(const ViewModelInstanceArtboard* value) {
  Artboard* owner = artboard();
  if (value == nullptr || owner == nullptr || !owner->isInstance() || owner->file() == nullptr) return;
  const uint32_t index = value->propertyValue();
  // The index 0xFFFFFFFF falls back to the artboard set on this component.
  Artboard* source = owner->file()->artboard(index == 0xFFFFFFFF ? artboardId() : index);
  // The artboard shown already, one that shows this one (it would show
  // itself without end) or none: nothing changes.
  if (source == nullptr || owner->isShownBy(source)) return;
  // Without this, setting the same artboard again would restart its animations.
  if (m_instance && m_instance->source() == source) return;
  // Built before anything is torn down: if it fails, the current artboard stays with its players.
  std::unique_ptr<ArtboardInstance> next = instantiate(source, owner->hostDepth() + 1);
  if (!next) return;
  // The machines go before the instance they run on; the outer layout
  // takes the new tree before the old one goes.
  m_players.clear();
  m_playersBuilt = false;
  std::unique_ptr<ArtboardInstance> previous = std::move(m_instance);
  m_instance = std::move(next);
  if (is<NestedArtboardLayout>())
    if (LayoutComponent* layout = LayoutComponent::findParentLayout(parent())) layout->syncLayoutChildren();
  previous.reset();
  // No players exist at this point, so this binds only the instance; buildPlayers hands the
  // context to the new machines on the next advance.
  bindDataContext(m_parentContext);
  markTransformDirty();
  addDirt(ComponentDirt::Paint);
  owner->addDirt(ComponentDirt::Components);
}

// Runs the linear animations first, then the state machines. The result is true while a playing
// animation, a machine or the instance itself asks for more frames.
bool NestedArtboard::advanceComponent(float elapsedSeconds, int) {
  if (!m_instance) return false;
  if (!m_playersBuilt) buildPlayers();
  bool keepGoing = false, machineRan = false;
  for (const auto& player : m_players) {
    if (!player->linear) continue;
    LinearAnimationInstance& linear = *player->linear;
    const auto* source = static_cast<const NestedLinearAnimation*>(player->source);
    if (source->is<NestedSimpleAnimation>()) {
      const auto* simple = static_cast<const NestedSimpleAnimation*>(source);
      // A paused animation keeps its time but is still applied below, so it holds its pose at the
      // current mix.
      if (simple->isPlaying()) keepGoing |= linear.advance(elapsedSeconds * simple->speed());
    } else if (source->is<NestedRemapAnimation>()) {
      // The remap's time is a fraction of the played range.
      const LinearAnimation* a = linear.animation();
      // For a range that starts at 1 second and lasts 4, a remap time of 0.25 gives 2 seconds.
      linear.time(a->startSeconds() + static_cast<const NestedRemapAnimation*>(source)->time() * a->durationSeconds());
    }
    linear.apply(source->mix());
  }
  for (const auto& player : m_players) {
    if (!player->machine) continue;
    // Nested inputs carry values that the outer artboard animates.
    for (Component* child : player->source->children()) {
      // Inputs are copied before the machine advances, so that its step sees this frame's values.
      // Triggers are not copied here; they go through NestedTrigger::fire.
      SMIInput* input = child != nullptr && child->is<NestedInput>()
                            ? player->machine->input(static_cast<NestedInput*>(child)->inputId())
                            : nullptr;
      if (input == nullptr) continue;
      // Both sides must be of the same kind; a mismatch leaves the machine's input as it was.
      if (child->is<NestedBool>() && input->input()->is<StateMachineBool>())
        static_cast<SMIBool*>(input)->value(static_cast<NestedBool*>(child)->nestedValue());
      else if (child->is<NestedNumber>() && input->input()->is<StateMachineNumber>())
        static_cast<SMINumber*>(input)->value(static_cast<NestedNumber*>(child)->nestedValue());
    }
    // Unlike a logical or, this evaluates its right side even when keepGoing is already true, so
    // no machine misses its step.
    keepGoing |= player->machine->advance(elapsedSeconds);
    machineRan = true;
  }
  if (!machineRan) keepGoing |= m_instance->advance(elapsedSeconds);
  return keepGoing;
}

void NestedArtboard::draw(Renderer* renderer) {
  // The negated comparison also skips an opacity that is NaN.
  if (!m_instance || isHidden() || !(renderOpacity() > 0.0f)) return;
  const Mat2D transform = drawTransform();
  // Checked before anything is saved on the renderer, so this early return leaves no state to
  // restore.
  if (!std::isfinite(transform.determinant()) || !std::isfinite(transform.tx()) || !std::isfinite(transform.ty()))
    return;
  // True means that the clips hold a saved state of their own, which the last restore below
  // removes after the one for the transform.
  const bool clipped = applyClips(renderer);
  renderer->save();
  renderer->transform(transform);
  renderer->modulateOpacity(renderOpacity());
  // Changes made to the nested artboard since its last update show now.
  m_instance->updateComponents();
  m_instance->draw(renderer, artboard() != nullptr ? artboard()->drawVisitor() : nullptr);
  renderer->restore();
  if (clipped) renderer->restore();
}

// Maps content onto frame. For content of 100 by 50 in a frame of 200 by 200 the ratios are 2 and
// 4: contain scales by 2, cover by 4, and fill stretches each axis by its own. An alignment of -1
// means the left or top edge, 0 the middle and 1 the right or bottom edge.
Mat2D computeFit(Fit fit, Vec2D alignment, const AABB& frame, const AABB& content) {
  const float cw = content.width(), ch = content.height();
  // Empty or NaN content gets the identity, as the ratios below would divide by zero.
  if (!(cw > 0.0f) || !(ch > 0.0f)) return Mat2D();
  const float sx = frame.width() / cw, sy = frame.height() / ch;
  float scaleX = 1.0f, scaleY = 1.0f;
  switch (fit) {
    case Fit::fill:
      scaleX = sx, scaleY = sy;
      break;
    case Fit::contain:
      scaleX = scaleY = std::min(sx, sy);
      break;
    case Fit::cover:
      scaleX = scaleY = std::max(sx, sy);
      break;
    case Fit::fitWidth:
      scaleX = scaleY = sx;
      break;
    case Fit::fitHeight:
      scaleX = scaleY = sy;
      break;
    case Fit::scaleDown:
      // Shrinks like contain but never enlarges: in the example above the scale stays 1.
      scaleX = scaleY = std::min(1.0f, std::min(sx, sy));
      break;
    // For layout the leaf has already resized the artboard to the frame, so only the alignment
    // remains.
    case Fit::none:
    case Fit::layout:
      break;
  }
  // The content's alignment point goes to the frame's alignment point.
  const Vec2D contentPoint(content.minX + cw * 0.5f + alignment.x * cw * 0.5f,
                           content.minY + ch * 0.5f + alignment.y * ch * 0.5f);
  const Vec2D framePoint(frame.minX + frame.width() * 0.5f + alignment.x * frame.width() * 0.5f,
                         frame.minY + frame.height() * 0.5f + alignment.y * frame.height() * 0.5f);
  // Applied from right to left: the content point moves to zero, is scaled there and lands on the
  // frame point. In the contain example, centred and with both boxes starting at zero, the
  // content's corner goes to (0, 50).
  return Mat2D::fromTranslate(framePoint.x, framePoint.y) * Mat2D::fromScale(scaleX, scaleY) *
         Mat2D::fromTranslate(-contentPoint.x, -contentPoint.y);
}

void NestedArtboardLeaf::update(ComponentDirt value) {
  NestedArtboardLeafBase::update(value);
  // The fit is recomputed only with the world transform, so whatever changes its inputs must also
  // mark that dirty.
  if (!rive::hasDirt(value, ComponentDirt::WorldTransform) || !m_instance) return;
  const LayoutComponent* source = nullptr;
  // With this set, the nearest layout above counts, however many components lie between; otherwise
  // only a direct parent does. The search stops before the artboard itself.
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
  // An artboard's box lies around its origin: 100 wide with an origin of 0.5, it spans -50 to 50.
  // Without a layout source this is also the frame, so the fit changes nothing.
  const AABB own(-nested.originX() * nested.width(), -nested.originY() * nested.height(),
                 (1.0f - nested.originX()) * nested.width(), (1.0f - nested.originY()) * nested.height());
  // A layout source gives the box its last layout pass laid it out at.
  const AABB bounds =
      source != nullptr ? AABB(0.0f, 0.0f, source->layoutBounds().width, source->layoutBounds().height) : own;
  // Resizes the artboard instead of scaling it; advancing by zero lets its content settle at the
  // new size.
  if (fitValue() == Fit::layout) {
    if (nested.width() != bounds.width()) nested.width(bounds.width());
    if (nested.height() != bounds.height()) nested.height(bounds.height());
    nested.advance(0.0f);
  }
  // Computed again because the size may just have changed. At 200 wide with an origin of 0.5,
  // content from -100 to 100 then shifts by 100 into the layout's 0 to 200.
  const AABB content(-nested.originX() * nested.width(), -nested.originY() * nested.height(),
                     (1.0f - nested.originX()) * nested.width(), (1.0f - nested.originY()) * nested.height());
  m_fitTransform = computeFit(fitValue(), Vec2D(alignmentX(), alignmentY()), bounds, content);
}
}  // namespace rive

namespace rive {
StatusCode NestedArtboardLayout::onAddedClean(CoreContext* context) {
  const StatusCode code = NestedArtboardLayoutBase::onAddedClean(context);
  if (code != StatusCode::Ok || !m_instance) return code;
  // The instance appears only in the base call above, so the parent layout has to collect its
  // children again to take in the new node.
  if (LayoutComponent* layout = LayoutComponent::findParentLayout(parent())) layout->syncLayoutChildren();
  return StatusCode::Ok;
}

YGNodeRef NestedArtboardLayout::layoutNode() const { return m_instance ? m_instance->layoutNode() : nullptr; }

bool NestedArtboardLayout::applyHostLayout() {
  YGNodeRef node = layoutNode();
  // Laid out by the parent only while the parent holds the node.
  if (node == nullptr || YGNodeGetOwner(node) == nullptr) return false;
  // Yoga reports undefined values as NaN, which would differ from the stored position on each pass
  // and so count as a move forever.
  auto finite = [](float v) { return std::isfinite(v) ? v : 0.0f; };
  const float left = finite(YGNodeLayoutGetLeft(node)), top = finite(YGNodeLayoutGetTop(node));
  const float width = finite(YGNodeLayoutGetWidth(node)), height = finite(YGNodeLayoutGetHeight(node));
  bool moved = false;
  // Kept in members because localX and localY build the component's position from them.
  if (left != m_left || top != m_top) {
    m_left = left;
    m_top = top;
    markTransformDirty();
    moved = true;
  }
  ArtboardInstance& nested = *m_instance;
  if (nested.width() != width) nested.width(width), moved = true;
  if (nested.height() != height) nested.height(height), moved = true;
  // Called whatever moved already holds, and after the new size is set; the components then update
  // with both in place.
  moved |= nested.takeHostLayout();
  nested.updateComponents();
  return moved;
}

// The frame's corner on the box: the instance draws about its origin.
float NestedArtboardLayout::localX() const {
  // With left 20, width 100 and an origin of 0.5 this gives 70, so the drawn box spans 20 to 120.
  // A node without an owner leaves the position to the base class.
  return layoutNode() != nullptr && YGNodeGetOwner(layoutNode()) != nullptr
             ? m_left + m_instance->originX() * m_instance->width()
             : NestedArtboardLayoutBase::localX();
}

// Must test the same condition as localX, or the two axes could come from different sources.
float NestedArtboardLayout::localY() const {
  return layoutNode() != nullptr && YGNodeGetOwner(layoutNode()) != nullptr
             ? m_top + m_instance->originY() * m_instance->height()
             : NestedArtboardLayoutBase::localY();
}
}  // namespace rive
