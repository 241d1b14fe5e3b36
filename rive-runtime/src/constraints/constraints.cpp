// Constraints: their place in the dependency order and what each does to the
// world transform of the component it constrains.
#include "rive/artboard.hpp"
#include "rive/bones/bone.hpp"
#include "rive/constraints/component_kinds.hpp"
#include "rive/constraints/space_kinds.hpp"
#include "rive/constraints/targeted_kinds.hpp"
#include "rive/shapes/paint/trim_path.hpp"
#include "rive/shapes/shape.hpp"
#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace rive {
namespace {
constexpr float pi = 3.14159265358979f;

// The shortest turn from a to b.
float angleDelta(float a, float b) {
  // fmod leaves a value within one full turn either way, so a single correction is enough. From 3
  // to -3 the difference -6 becomes about 0.28.
  float d = std::fmod(b - a, 2.0f * pi);
  if (d > pi) d -= 2.0f * pi;
  if (d < -pi) d += 2.0f * pi;
  return d;
}

// Goes from a at t = 0 to b at t = 1, part by part, with rotation taking the shorter way round.
TransformComponents mix(const TransformComponents& a, const TransformComponents& b, float t) {
  TransformComponents r;
  r.x = a.x + (b.x - a.x) * t;
  r.y = a.y + (b.y - a.y) * t;
  r.rotation = a.rotation + angleDelta(a.rotation, b.rotation) * t;
  r.scaleX = a.scaleX + (b.scaleX - a.scaleX) * t;
  r.scaleY = a.scaleY + (b.scaleY - a.scaleY) * t;
  r.skew = a.skew + (b.skew - a.skew) * t;
  return r;
}

// Strength outside 0..1 (or NaN) is clamped rather than extrapolated.
float clampedStrength(float s) { return std::isfinite(s) ? std::clamp(s, 0.0f, 1.0f) : 0.0f; }

// True when `to` is reachable from `from` through dependents.
bool reaches(Component* from, Component* to) {
  std::vector<Component*> pending{from};
  std::unordered_set<Component*> seen;
  while (!pending.empty()) {
    Component* c = pending.back();
    pending.pop_back();
    if (c == to) return true;
    // Dependents may repeat and may form loops; visiting each component once keeps the search
    // finite.
    if (!seen.insert(c).second) continue;
    pending.insert(pending.end(), c->dependents().begin(), c->dependents().end());
  }
  return false;
}
}  // namespace

StatusCode Constraint::onAddedClean(CoreContext* context) {
  const StatusCode code = ConstraintBase::onAddedClean(context);
  if (code != StatusCode::Ok) return code;
  if (parent() != nullptr && parent()->is<TransformComponent>()) {
    // The constrained component calls constrain() from its own update, right after computing its
    // world transform, in the order constraints were added.
    m_constrained = static_cast<TransformComponent*>(parent());
    m_constrained->addConstraint(this);
  }
  return StatusCode::Ok;
}

void Constraint::strengthChanged() {
  // Marking the world transform is enough: that pass recomputes it from the local one, so the new
  // strength is not applied on top of an earlier result.
  if (m_constrained != nullptr) m_constrained->markWorldTransformDirty();
}

void Constraint::addSafeDependency(Component* dependsOn, Component* component) {
  if (dependsOn == nullptr || component == nullptr || dependsOn == component) return;
  // If dependsOn already waits for component, the new edge would close a loop, so it is dropped.
  // The check sees just the edges added so far, so the ordinary ones should be in place before
  // this is called.
  if (reaches(component, dependsOn)) return;
  dependsOn->addDependent(component);
}

StatusCode TargetedConstraint::onAddedClean(CoreContext* context) {
  const StatusCode code = TargetedConstraintBase::onAddedClean(context);
  if (code != StatusCode::Ok) return code;
  Core* target = context->resolve(targetId());
  // A target that is missing, of another kind or the constrained component itself leaves m_target
  // null without failing the load.
  if (target != nullptr && target->is<TransformComponent>() && target != parent())
    m_target = static_cast<TransformComponent*>(target);
  return StatusCode::Ok;
}

// The edge leads to the constrained component, not to the constraint, because it is the
// component's update that reads the target.
void TargetedConstraint::buildLateDependencies() { addSafeDependency(m_target, constrained()); }

Mat2D TransformSpaceConstraint::parentWorld(const TransformComponent* component) {
  const TransformComponent* parent = component->parentTransform();
  return parent != nullptr ? parent->worldTransform() : Mat2D();
}

Mat2D TransformSpaceConstraint::sourceTransform() const {
  if (m_target == nullptr) return Mat2D();
  // Space 1 is relative to the target's parent. It is derived from the world transform, so the
  // effect of the target's own constraints is included.
  if (sourceSpaceValue() == 1) return parentWorld(m_target).invertOrIdentity() * m_target->worldTransform();
  return m_target->worldTransform();
}

void TransformConstraint::constrain(TransformComponent* component) {
  if (m_target == nullptr) return;
  Mat2D b = sourceTransform();
  // In destination space 1 the source values count as local to the component's parent, so they are
  // carried to world space before mixing.
  if (destSpaceValue() == 1) b = parentWorld(component) * b;
  const auto a = TransformComponents::decompose(component->worldTransform());
  component->mutableWorldTransform() = mix(a, TransformComponents::decompose(b), clampedStrength(strength())).compose();
}

void TranslationConstraint::constrain(TransformComponent* component) {
  Mat2D& world = component->mutableWorldTransform();
  const Vec2D a = world.translation();
  const bool localDest = destSpaceValue() == 1;
  const Mat2D parent = parentWorld(component);
  // The wanted translation in the destination space.
  Vec2D b = localDest ? parent.invertOrIdentity() * a : a;
  if (m_target != nullptr) {
    const Vec2D source = sourceTransform().translation();
    if (doesCopy()) b.x = source.x * copyFactor() + (offset() ? component->localX() : 0.0f);
    if (doesCopyY()) b.y = source.y * copyFactorY() + (offset() ? component->localY() : 0.0f);
  }
  // The minimum is applied last and wins if the two conflict: with max 5 and min 10 the result is
  // 10.
  if (max()) b.x = std::min(b.x, maxValue());
  if (min()) b.x = std::max(b.x, minValue());
  if (maxY()) b.y = std::min(b.y, maxValueY());
  if (minY()) b.y = std::max(b.y, minValueY());
  if (localDest) b = parent * b;
  const float t = clampedStrength(strength());
  // Elements 4 and 5 are the translation, so rotation and scale stay untouched. From x = 10
  // towards 50 at strength 0.25 gives 20.
  world[4] = a.x + (b.x - a.x) * t;
  world[5] = a.y + (b.y - a.y) * t;
}

void ScaleConstraint::constrain(TransformComponent* component) {
  auto a = TransformComponents::decompose(component->worldTransform());
  auto b = a;
  if (m_target != nullptr) {
    const auto source = TransformComponents::decompose(sourceTransform());
    // The offset multiplies here, unlike the added offsets of translation and rotation, so a local
    // scale of 1 changes nothing.
    if (doesCopy()) b.scaleX = source.scaleX * copyFactor() * (offset() ? component->scaleX() : 1.0f);
    if (doesCopyY()) b.scaleY = source.scaleY * copyFactorY() * (offset() ? component->scaleY() : 1.0f);
  }
  // Limits apply to the world scale, even when nothing was copied from a target.
  if (max()) b.scaleX = std::min(b.scaleX, maxValue());
  if (min()) b.scaleX = std::max(b.scaleX, minValue());
  if (maxY()) b.scaleY = std::min(b.scaleY, maxValueY());
  if (minY()) b.scaleY = std::max(b.scaleY, minValueY());
  component->mutableWorldTransform() = mix(a, b, clampedStrength(strength())).compose();
}

void RotationConstraint::constrain(TransformComponent* component) {
  auto a = TransformComponents::decompose(component->worldTransform());
  auto b = a;
  if (m_target != nullptr && doesCopy()) {
    const auto source = TransformComponents::decompose(sourceTransform());
    b.rotation = source.rotation * copyFactor() + (offset() ? component->rotation() : 0.0f);
    // Adds the parent's world rotation, so the limits below act on a world angle in both spaces.
    if (destSpaceValue() == 1) b.rotation += TransformComponents::decompose(parentWorld(component)).rotation;
  }
  if (max()) b.rotation = std::min(b.rotation, maxValue());
  if (min()) b.rotation = std::max(b.rotation, minValue());
  component->mutableWorldTransform() = mix(a, b, clampedStrength(strength())).compose();
}

void DistanceConstraint::constrain(TransformComponent* component) {
  if (m_target == nullptr) return;
  Mat2D& world = component->mutableWorldTransform();
  const Vec2D p = world.translation(), t = m_target->worldTransform().translation();
  const Vec2D toP = p - t;
  const float d = toP.length();
  const float limit = distance();
  if (!std::isfinite(d) || !std::isfinite(limit)) return;
  // 0: no further than the distance, 1: no closer, 2: exactly at it.
  const uint32_t mode = modeValue();
  // At distance 0 there is no direction to push along, and dividing by d would give NaN.
  if ((mode == 0 && d <= limit) || (mode == 1 && d >= limit) || d == 0.0f) return;
  // Keeps the direction from the target and changes the length: with the target at (0,0), the
  // component at (30,40) and a distance of 25, 50 shrinks to 25 and the result is (15,20).
  const Vec2D wanted = t + toP / d * limit;
  const float s = clampedStrength(strength());
  world[4] = p.x + (wanted.x - p.x) * s;
  world[5] = p.y + (wanted.y - p.y) * s;
}

void FollowPathConstraint::constrain(TransformComponent* component) {
  if (m_target == nullptr) return;
  RawPath path;
  // A target that is not a Shape leaves the path empty.
  if (m_target->is<Shape>()) path = static_cast<Shape*>(m_target)->worldPath();
  Vec2D point, tangent;
  if (!pathPointAt(path, distance(), &point, &tangent)) return;
  auto a = TransformComponents::decompose(component->worldTransform());
  auto b = a;
  b.x = point.x;
  b.y = point.y;
  // The tangent's angle replaces the rotation; without orient the component keeps its own while it
  // moves.
  if (orient()) b.rotation = std::atan2(tangent.y, tangent.x) + (offset() ? component->rotation() : 0.0f);
  component->mutableWorldTransform() = mix(a, b, clampedStrength(strength())).compose();
}

StatusCode IKConstraint::onAddedClean(CoreContext* context) {
  const StatusCode code = IKConstraintBase::onAddedClean(context);
  if (code != StatusCode::Ok) return code;
  if (parent() == nullptr || !parent()->is<Bone>()) return StatusCode::Ok;
  auto* bone = static_cast<Bone*>(parent());
  m_chain.push_back(bone);
  // Climbs at most parentBoneCount bones and stops early at the top bone, so a count of 2 gives a
  // chain of up to three.
  for (uint32_t i = 0; i < parentBoneCount() && bone->parentBone() != nullptr; i++) {
    bone = bone->parentBone();
    m_chain.push_back(bone);
  }
  // Collected from the constrained bone upwards, then reversed so that front() is the topmost bone
  // and back() the constrained one.
  std::reverse(m_chain.begin(), m_chain.end());
  return StatusCode::Ok;
}

void IKConstraint::buildLateDependencies() {
  // constrain() rewrites every bone in the chain, so the target has to be up to date before the
  // topmost bone, not just before the last.
  if (!m_chain.empty()) addSafeDependency(m_target, m_chain.front());
  TargetedConstraint::buildLateDependencies();
}

// Turns the chain about its first joint until the last joint is at the right distance from the
// target, then points the last bone at it. Strength scales both turns.
void IKConstraint::constrain(TransformComponent*) {
  if (m_target == nullptr || m_chain.empty()) return;
  const Vec2D target = m_target->worldTransform().translation();
  const float s = clampedStrength(strength());
  auto aim = [&](Bone* bone) {
    auto c = TransformComponents::decompose(bone->worldTransform());
    const Vec2D to = target - Vec2D(c.x, c.y);
    // With the target right on the joint there is no direction to aim at.
    if (to.lengthSquared() == 0.0f) return;
    auto wanted = c;
    wanted.rotation = std::atan2(to.y, to.x);
    bone->mutableWorldTransform() = mix(c, wanted, s).compose();
  };
  if (m_chain.size() == 1) {
    aim(m_chain[0]);
    return;
  }
  // Two joints: the first bone's start and the last bone's start, with the
  // bones between them turning rigidly with the first.
  Bone* first = m_chain.front();
  Bone* last = m_chain.back();
  const Vec2D p1 = first->worldTransform().translation();
  const Vec2D p2 = last->worldTransform().translation();
  const float l1 = Vec2D::distance(p1, p2);
  // The length is local, so the world scale along x turns it into the same units as l1 and d.
  const float l2 = last->length() * last->worldTransform().scale().x;
  const Vec2D toTarget = target - p1;
  const float d = toTarget.length();
  if (!(l1 > 0.0f) || !(d > 0.0f) || !std::isfinite(d)) return;
  // Law of cosines for the angle at p1. With l1 = 3, l2 = 4 and d = 5 it is 18/30 = 0.6, about
  // 0.93 radians. When the target is too far, say l1 = l2 = 10 and d = 30, the 1.5 is clamped to 1
  // and the chain points straight at it.
  const float cosA = std::clamp((l1 * l1 + d * d - l2 * l2) / (2.0f * l1 * d), -1.0f, 1.0f);
  // Two mirrored poses reach the target; the sign picks the side the joint bends to.
  const float bend = std::acos(cosA) * (invertDirection() ? -1.0f : 1.0f);
  const float wanted = std::atan2(toTarget.y, toTarget.x) - bend;
  const Vec2D current = p2 - p1;
  const float turn = angleDelta(std::atan2(current.y, current.x), wanted) * s;
  // Moves p1 to the origin, turns, and moves back, so the chain's start stays in place.
  const Mat2D rotateAboutP1 =
      Mat2D::fromTranslate(p1.x, p1.y) * Mat2D::fromRotation(turn) * Mat2D::fromTranslate(-p1.x, -p1.y);
  for (size_t i = 0; i + 1 < m_chain.size(); i++)
    m_chain[i]->mutableWorldTransform() = rotateAboutP1 * m_chain[i]->worldTransform();
  // The last bone has to be carried to its new joint first, because aim() measures the direction
  // from where the bone now starts.
  last->mutableWorldTransform() = rotateAboutP1 * last->worldTransform();
  aim(last);
}
}  // namespace rive
