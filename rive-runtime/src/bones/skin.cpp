// Bones and skinned deformation.
#include "rive/bones/skin.hpp"
#include "rive/bones/bone.hpp"
#include "rive/generated/all_types.hpp"
#include "rive/shapes/cubic_vertex.hpp"
#include "rive/shapes/mesh.hpp"
#include "rive/shapes/points_path.hpp"
#include "rive/shapes/vertex.hpp"

namespace rive {
// Links the bone to its parent bone both ways: the child reads the parent's length and the parent
// tells its children when that changes.
StatusCode Bone::onAddedClean(CoreContext* context) {
  const StatusCode code = BoneBase::onAddedClean(context);
  if (code != StatusCode::Ok) return code;
  if (parent() != nullptr && parent()->is<Bone>()) {
    m_parentBone = static_cast<Bone*>(parent());
    m_parentBone->m_childBones.push_back(this);
  }
  return StatusCode::Ok;
}

// A child bone starts at its parent's tip, which is why lengthChanged dirties the children and not
// the bone itself.
float Bone::localX() const { return m_parentBone != nullptr ? m_parentBone->length() : 0.0f; }

void Bone::lengthChanged() {
  for (Bone* child : m_childBones) child->markTransformDirty();
}

StatusCode Skin::onAddedClean(CoreContext* context) {
  const StatusCode code = SkinBase::onAddedClean(context);
  if (code != StatusCode::Ok) return code;
  for (Component* child : children()) {
    if (!child->is<Tendon>()) continue;
    auto* tendon = static_cast<Tendon*>(child);
    Core* bone = context->resolve(tendon->boneId());
    m_tendons.push_back(tendon);
    // m_bones stays parallel to m_tendons, so an unresolved bone is stored as null rather than
    // skipped.
    m_bones.push_back(bone != nullptr && bone->is<Bone>() ? static_cast<Bone*>(bone) : nullptr);
  }
  // Slot 0 is the identity and tendon i uses slot i + 1, which is the numbering the vertex weights
  // use.
  m_boneTransforms.assign(m_tendons.size() + 1, Mat2D());
  if (parent() != nullptr && parent()->is<PointsPath>()) static_cast<PointsPath*>(parent())->skin(this);
  if (parent() != nullptr && parent()->is<Mesh>()) static_cast<Mesh*>(parent())->skin(this);
  return StatusCode::Ok;
}

void Skin::buildDependencies() {
  SkinBase::buildDependencies();
  // Makes the skin update after its bones, whose world transforms update() reads.
  for (Bone* bone : m_bones)
    if (bone != nullptr) bone->addDependent(this);
}

void Skin::update(ComponentDirt) {
  for (size_t i = 0; i < m_tendons.size(); i++) {
    const Tendon* t = m_tendons[i];
    const Mat2D bind(t->xx(), t->xy(), t->yx(), t->yy(), t->tx(), t->ty());
    // A bone that is gone (or a singular bind) leaves its vertices bound.
    Mat2D inverse;
    // Undoing the bind pose and applying the bone's present pose leaves just the bone's movement
    // since binding; an unmoved bone gives the identity.
    m_boneTransforms[i + 1] =
        m_bones[i] != nullptr && bind.invert(&inverse) ? m_bones[i]->worldTransform() * inverse : Mat2D();
  }
  if (parent() != nullptr && parent()->is<PointsPath>()) {
    auto* path = static_cast<PointsPath*>(parent());
    std::vector<Vertex*> vertices(path->vertices().begin(), path->vertices().end());
    deform(vertices);
    // The path's geometry was built from the old vertex positions and has to be rebuilt.
    path->markPathDirty();
  } else if (parent() != nullptr && parent()->is<Mesh>()) {
    auto* mesh = static_cast<Mesh*>(parent());
    deform(std::vector<Vertex*>(mesh->vertices().begin(), mesh->vertices().end()));
  }
}

// Four weights and four slots are packed one per byte, lowest first. Values 0x7F80 with indices
// 0x0201 mix slot 1 at 128/255 with slot 2 at 127/255. Weights are not normalised: they should add
// up to 255, and a sum of 0 gives a zero matrix that sends the point to the origin.
Mat2D Skin::blend(uint32_t values, uint32_t indices) const {
  float m[6] = {0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 4; i++) {
    const uint32_t weight = (values >> (i * 8)) & 0xFF;
    if (weight == 0) continue;
    const uint32_t index = (indices >> (i * 8)) & 0xFF;
    // An index past the end falls back to the identity slot instead of reading outside the array.
    const Mat2D& bone = index < m_boneTransforms.size() ? m_boneTransforms[index] : m_boneTransforms[0];
    const float w = static_cast<float>(weight) / 255.0f;
    for (int k = 0; k < 6; k++) m[k] += bone[k] * w;
  }
  return Mat2D(m[0], m[1], m[2], m[3], m[4], m[5]);
}

// Points go through the bind transform first, since the bone matrices work in world space.
// Vertices without a weight are left alone.
void Skin::deform(const std::vector<Vertex*>& vertices) {
  const Mat2D world = bindTransform();
  for (Vertex* vertex : vertices) {
    const Weight* weight = vertex->weight();
    if (weight == nullptr) continue;
    vertex->deformed(blend(weight->values(), weight->indices()) * (world * vertex->point()));
    if (vertex->is<CubicVertex>() && weight->is<CubicWeight>()) {
      auto* cubic = static_cast<CubicVertex*>(vertex);
      const auto* cw = static_cast<const CubicWeight*>(weight);
      cubic->deformedControls(blend(cw->inValues(), cw->inIndices()) * (world * cubic->inPoint()),
                              blend(cw->outValues(), cw->outIndices()) * (world * cubic->outPoint()));
    } else if (vertex->is<CubicVertex>()) {
      // Without weights of their own, both control points move rigidly with the vertex.
      auto* cubic = static_cast<CubicVertex*>(vertex);
      const Mat2D m = blend(weight->values(), weight->indices());
      cubic->deformedControls(m * (world * cubic->inPoint()), m * (world * cubic->outPoint()));
    }
  }
}
}  // namespace rive
