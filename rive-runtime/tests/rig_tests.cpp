// Bones, skins and constraints: positions worked out by hand, and cycles of
// constraints that must neither fail nor loop.
#include "draw_support.hpp"
#include "rive/bones/bone.hpp"
#include "rive/generated/all_types.hpp"
#include <cmath>

namespace {
using namespace rivetest;
// The t names are type keys passed to object(), the k names are property keys passed to the typed
// property writers.
enum : uint16_t {
  tRootBone = 41,
  tBone = 40,
  tSkin = 43,
  tTendon = 44,
  tWeight = 45,
  tTranslation = 87,
  tDistance = 82,
  tIK = 81,
  kBoneLength = 89,
  kRootX = 90,
  kRootY = 91,
  kBoneId = 95,
  kWeightValues = 102,
  kWeightIndices = 103,
  kStrength = 172,
  kTarget = 173,
  kParentBones = 175,
  kDistanceValue = 177,
  kDistanceMode = 178,
};
constexpr float halfPi = 1.5707963f;

TEST(Rig, BonesSitAtTheTipOfTheirParent) {
  auto w = artboardWriter(100, 100);
  w.object(tRootBone)
      .uintProp(kParent, 0)
      .stringProp(kName, "root")
      .doubleProp(kRootX, 10)
      .doubleProp(kBoneLength, 10)
      .end()
      .object(tBone)
      .uintProp(kParent, 1)
      .stringProp(kName, "child")
      .doubleProp(kBoneLength, 5)
      .end();
  // Parent ids are positions within the artboard, which is 0 itself; the root bone is 1, so the
  // child names 1.
  auto drawn = importAndDraw(w);
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  auto* root = drawn->artboard->find<rive::Bone>("root");
  auto* child = drawn->artboard->find<rive::Bone>("child");
  // The child has no position of its own: it starts at the root's x of 10 plus the root's length
  // of 10.
  expectNear(child->worldTransform().translation(), {20, 0});
  root->rotation(halfPi);
  // The rotation reaches the world transforms during advance, so the positions are read after it.
  drawn->artboard->advance(0);
  // A quarter turn swings the root's length from (10, 0) to (0, 10), which puts its tip at (10,
  // 10). The child inherits the turn, so its own length of 5 also points along y and ends at (10,
  // 15).
  expectNear(child->worldTransform().translation(), {10, 10});
  expectNear(child->tipWorld(), {10, 15});
}

TEST(Rig, SkinnedVerticesFollowTheirBone) {
  // A line from (10, 0) to (20, 0) fully weighted to a bone at the origin
  // bound where it stands (identity binds).
  auto w = artboardWriter(100, 100);
  // Order matters, as parents and the tendon's bone are given by position: bone 1, shape 2, path
  // 3, vertices 4 and 6 with weights 5 and 7, skin 8, tendon 9, stroke 10. Inserting an object
  // means renumbering all ids after it.
  w.object(tRootBone)
      .uintProp(kParent, 0)
      .stringProp(kName, "root")
      .doubleProp(kBoneLength, 10)
      .end()
      .object(tShape)
      .uintProp(kParent, 0)
      .end()
      .object(tPointsPath)
      .uintProp(kParent, 2)
      .end()
      .object(tStraightVertex)
      .uintProp(kParent, 3)
      .doubleProp(kVertexX, 10)
      .end()
      .object(tWeight)
      .uintProp(kParent, 4)
      .uintProp(kWeightValues, 255)
      .uintProp(kWeightIndices, 1)
      .end()
      .object(tStraightVertex)
      .uintProp(kParent, 3)
      .doubleProp(kVertexX, 20)
      .end()
      .object(tWeight)
      .uintProp(kParent, 6)
      .uintProp(kWeightValues, 255)
      .uintProp(kWeightIndices, 1)
      .end()
      .object(tSkin)
      .uintProp(kParent, 3)
      .end()
      .object(tTendon)
      .uintProp(kParent, 8)
      .uintProp(kBoneId, 1)
      .end()
      .object(tStroke)
      .uintProp(kParent, 2)
      .end()
      .object(tSolidColor)
      .uintProp(kParent, 10)
      .end();
  auto drawn = importAndDraw(w);
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  ASSERT_EQ(drawn->renderer.paths().size(), 1u);
  // With the bone unmoved, skinning must leave the points where they were written.
  expectNear(drawn->renderer.paths()[0]->path.points()[1], {20, 0});
  drawn->artboard->find<rive::Bone>("root")->rotation(halfPi);
  drawn->artboard->advance(0);
  // A new recorder is used so that its path list holds the second draw alone.
  RecordingRenderer again;
  drawn->artboard->draw(&again);
  ASSERT_EQ(again.paths().size(), 1u);
  // The quarter turn takes (x, y) to (-y, x), so (10, 0) becomes (0, 10) and (20, 0) becomes (0,
  // 20).
  expectNear(again.paths()[0]->path.points()[0], {0, 10});
  expectNear(again.paths()[0]->path.points()[1], {0, 20});
}

TEST(Rig, TranslationAndDistanceConstraints) {
  auto w = artboardWriter(100, 100);
  w.object(tNode)
      .uintProp(kParent, 0)
      .stringProp(kName, "target")
      .doubleProp(kNodeX, 100)
      .doubleProp(kNodeY, 40)
      .end()
      .object(tNode)
      .uintProp(kParent, 0)
      .stringProp(kName, "half")
      .end()
      .object(tTranslation)
      .uintProp(kParent, 2)
      .uintProp(kTarget, 1)
      .doubleProp(kStrength, 0.5f)
      .end()
      .object(tNode)
      .uintProp(kParent, 0)
      .stringProp(kName, "near")
      .doubleProp(kNodeX, 130)
      .doubleProp(kNodeY, 80)
      .end()
      .object(tDistance)
      .uintProp(kParent, 4)
      .uintProp(kTarget, 1)
      .doubleProp(kDistanceValue, 10)
      .end();
  auto drawn = importAndDraw(w);
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  // Strength 0.5 moves the node half of the way from (0, 0) to the target at (100, 40).
  expectNear(drawn->artboard->find<rive::Node>("half")->worldTransform().translation(), {50, 20});
  // (30, 40) from the target is 50 away; pulled in to 10 along it: (6, 8).
  expectNear(drawn->artboard->find<rive::Node>("near")->worldTransform().translation(), {106, 48});
}

TEST(Rig, IKReachesTheTargetWithOneAndTwoBones) {
  struct Case {
    uint32_t parentBones;
    rive::Vec2D target;
  };
  // The root stands at the origin. One bone of 10 just reaches (0, 10). For two, 14.142136 is 10
  // times the square root of 2, so the bones must bend to a right angle instead of lying straight.
  for (const Case& c : {Case{0, {0, 10}}, Case{1, {0, 14.142136f}}}) {
    auto w = artboardWriter(100, 100);
    w.object(tNode)
        .uintProp(kParent, 0)
        .doubleProp(kNodeX, c.target.x)
        .doubleProp(kNodeY, c.target.y)
        .end()
        .object(tRootBone)
        .uintProp(kParent, 0)
        .stringProp(kName, "root")
        .doubleProp(kBoneLength, 10)
        .end()
        .object(tBone)
        .uintProp(kParent, 2)
        .stringProp(kName, "tip")
        .doubleProp(kBoneLength, 10)
        .end();
    // One bone: the IK sits on the root; two: on the tip with one parent bone.
    w.object(tIK)
        .uintProp(kParent, c.parentBones == 0 ? 2 : 3)
        .uintProp(kTarget, 1)
        .uintProp(kParentBones, c.parentBones)
        .end();
    auto drawn = importAndDraw(w);
    ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
    auto* bone = drawn->artboard->find<rive::Bone>(c.parentBones == 0 ? "root" : "tip");
    // Only the tip is compared, because with two bones the joint may bend to either side and still
    // reach the target.
    expectNear(bone->tipWorld(), c.target);
  }
}

TEST(BadData, ConstraintCyclesImportAndSettle) {
  // Each node follows the other; with IK aiming at its own child too.
  auto w = artboardWriter(100, 100);
  // Positions: a 1, b 3, bone 5, onBone 6. The constraint on a targets 3 and the one on b targets
  // 1, which closes the loop. The first IK aims at the bone's child, the second at the bone
  // itself.
  w.object(tNode)
      .uintProp(kParent, 0)
      .stringProp(kName, "a")
      .doubleProp(kNodeX, 10)
      .end()
      .object(tTranslation)
      .uintProp(kParent, 1)
      .uintProp(kTarget, 3)
      .end()
      .object(tNode)
      .uintProp(kParent, 0)
      .stringProp(kName, "b")
      .doubleProp(kNodeX, 20)
      .end()
      .object(tTranslation)
      .uintProp(kParent, 3)
      .uintProp(kTarget, 1)
      .end()
      .object(tRootBone)
      .uintProp(kParent, 0)
      .doubleProp(kBoneLength, 10)
      .end()
      .object(tNode)
      .uintProp(kParent, 5)
      .stringProp(kName, "onBone")
      .doubleProp(kNodeX, 5)
      .end()
      .object(tIK)
      .uintProp(kParent, 5)
      .uintProp(kTarget, 6)
      .end()
      .object(tIK)
      .uintProp(kParent, 5)
      .uintProp(kTarget, 5)
      .end();
  auto drawn = importAndDraw(w);
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  for (int i = 0; i < 3; i++) {
    // Moving a before each advance gives the cycle something new to work out every time. An update
    // that kept chasing its own changes would never return from advance.
    drawn->artboard->find<rive::Node>("a")->x(static_cast<float>(i));
    drawn->artboard->advance(0.016f);
  }
  for (const char* name : {"a", "b", "onBone"}) {
    const auto t = drawn->artboard->find<rive::Node>(name)->worldTransform();
    // A cycle has no single right position to compare with, so the test asks just for finite
    // coordinates, which rules out NaN and runaway values.
    EXPECT_TRUE(std::isfinite(t.tx()) && std::isfinite(t.ty())) << name;
  }
}
}  // namespace
