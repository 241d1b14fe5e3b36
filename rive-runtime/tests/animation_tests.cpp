// Animation: values at chosen times for each interpolation kind, the loop
// modes and their ends, work areas, and the hold kinds of keyframes.
#include "draw_support.hpp"
#include "rive/animation/keyframe_types.hpp"
#include "rive/animation/linear_animation_instance.hpp"
#include "rive/core_schema.hpp"
#include "rive/generated/all_types.hpp"

namespace {
using namespace rivetest;

// One row of the interpolation table: animatedX() writes type, interpolatorType and props into a
// file, and the test applies the animation at the time in at and compares the node's x with
// expected.
struct Interp {
  const char* name;
  uint32_t type;         // 0 hold, 1 linear, 2 cubic
  int interpolatorType;  // type key of the interpolator, 0 none
  // Property key and value pairs for the interpolator object. They are all held as floats, and
  // animatedX() picks the encoding by key.
  std::vector<std::pair<uint16_t, float>> props;
  float at;  // seconds
  float expected;
};

// A node (object 1) whose x goes from 0 at frame 0 to 100 at frame 60 (60 fps).
std::unique_ptr<Drawn> animatedX(const Interp& c) {
  // Objects are referred to by their order in the file: the artboard is 0, the node 1 and the
  // interpolator, if there is one, 2. Inserting an object before them breaks the ids used below.
  auto w = artboardWriter(100, 100);
  w.object(tNode).uintProp(kParent, 0).stringProp(kName, "n").end();
  // The first keyframe names interpolator 2 in every case, so the interpolator has to come
  // directly after the node. Without one, id 2 finds no interpolator, which is what the case of a
  // cubic without interpolator needs.
  if (c.interpolatorType != 0) {
    w.object(static_cast<uint64_t>(c.interpolatorType));
    for (auto [key, value] : c.props) {
      // Property 405 is an unsigned integer in the file, while the other interpolator properties
      // are floats. Writing it as a double would make the bytes disagree with the property's type.
      if (key == 405)
        w.uintProp(key, static_cast<uint64_t>(value));
      else
        w.doubleProp(key, value);
    }
    w.end();
  }
  // The keyed object, keyed property and keyframes carry no parent ids; each belongs to the one
  // written before it, so the order matters. The interpolation sits on the first keyframe because
  // it governs the span up to the next one.
  w.object(tLinearAnimation)
      .stringProp(kAnimName, "a")
      .uintProp(kFps, 60)
      .uintProp(kDuration, 60)
      .end()
      .object(tKeyedObject)
      .uintProp(kObjectId, 1)
      .end()
      .object(tKeyedProperty)
      .uintProp(kPropertyKey, kNodeX)
      .end()
      .object(tKeyFrameDouble)
      .uintProp(kFrame, 0)
      .uintProp(kInterpolation, c.type)
      .uintProp(kInterpolator, 2)
      .doubleProp(kDoubleValue, 0)
      .end()
      .object(tKeyFrameDouble)
      .uintProp(kFrame, 60)
      .doubleProp(kDoubleValue, 100)
      .end();
  return importAndDraw(w);
}

TEST(Animation, InterpolationKindsAtChosenTimes) {
  // One second holds 60 frames, so the linear case at 0.25 s is frame 15 and gives 100 * 15 / 60 =
  // 25. The elastic results leave the range 0 to 100 because that curve overshoots its ends.
  const Interp cases[] = {
      {"hold", 0, 0, {}, 0.5f, 0.0f},
      {"linear", 1, 0, {}, 0.25f, 25.0f},
      {"cubic without interpolator is linear", 2, 0, {}, 0.5f, 50.0f},
      // Controls on the diagonal make the identity curve.
      {"cubic identity", 2, tCubicEase, {{kX1, 1 / 3.f}, {kY1, 1 / 3.f}, {kX2, 2 / 3.f}, {kY2, 2 / 3.f}}, 0.25f, 25.0f},
      // A symmetric ease passes through the middle at half time.
      {"ease in-out", 2, tCubicEase, {{kX1, 0.42f}, {kY1, 0}, {kX2, 0.58f}, {kY2, 1}}, 0.5f, 50.0f},
      // Value curve 0, 0, 100, 100 at t = 1/4: 3(3/4)(1/16)100 + (1/64)100.
      {"cubic value", 2, tCubicValue, {{kX1, 1 / 3.f}, {kY1, 0}, {kX2, 2 / 3.f}, {kY2, 100}}, 0.25f, 15.625f},
      // Elastic out, amplitude 1, period 1: s = 1/4, 2^-5 sin(pi/2) + 1.
      {"elastic out", 2, tElastic, {{405, 1}, {406, 1}, {407, 1}}, 0.5f, 103.125f},
      // Elastic in mirrors it: -(2^-5 sin(-3pi/2)) = -1/32.
      {"elastic in", 2, tElastic, {{405, 0}, {406, 1}, {407, 1}}, 0.5f, -3.125f},
      {"after the last keyframe", 1, 0, {}, 2.0f, 100.0f},
  };
  for (const Interp& c : cases) {
    // Each case imports its own artboard, so no x left by an earlier case can make a later one
    // pass.
    auto drawn = animatedX(c);
    ASSERT_TRUE(drawn->artboard) << c.name << drawn->outcome.errors;
    const rive::LinearAnimation* animation = drawn->artboard->animation(0);
    ASSERT_NE(animation, nullptr);
    animation->apply(drawn->artboard.get(), c.at);
    // The tolerance is for the curve and sine cases, whose float arithmetic need not land exactly
    // on the expected value.
    EXPECT_NEAR(drawn->artboard->find<rive::Node>("n")->x(), c.expected, 1e-3f) << c.name;
  }
}

TEST(Animation, MixBlendsFromTheCurrentValue) {
  // The last two fields are placeholders: animatedX() doesn't read the time or the expected value.
  auto drawn = animatedX({"linear", 1, 0, {}, 0, 0});
  auto* node = drawn->artboard->find<rive::Node>("n");
  // The mix starts from the value the node has now, not from the one in the file. The animation
  // gives 50 at half a second, and a quarter of the way from 200 to 50 is 162.5.
  node->x(200);
  drawn->artboard->animation(0)->apply(drawn->artboard.get(), 0.5f, 0.25f);
  EXPECT_FLOAT_EQ(node->x(), 200 + (50 - 200) * 0.25f);
}

// One advance from time 0 of a one-second animation, and the state it must leave. The loop field
// is the file's value: 0 one-shot, 1 loop, 2 ping-pong.
struct LoopCase {
  const char* name;
  uint32_t loop;
  float advance;
  float expectedTime;
  int expectedDirection;
  bool expectedKeepGoing;
};

TEST(Animation, LoopModesAtAndPastTheEnds) {
  // One second at 60 fps.
  const LoopCase cases[] = {
      {"one-shot stops at its end", 0, 1.25f, 1.0f, 1, false},
      {"one-shot inside", 0, 0.5f, 0.5f, 1, true},
      {"loop wraps", 1, 1.25f, 0.25f, 1, true},
      {"loop wraps twice", 1, 2.5f, 0.5f, 1, true},
      {"ping-pong turns back", 2, 1.25f, 0.75f, -1, true},
      {"ping-pong there and back", 2, 2.5f, 0.5f, 1, true},
  };
  for (const LoopCase& c : cases) {
    auto w = artboardWriter(10, 10);
    // No keyframes are needed, since only the instance's clock is checked.
    w.object(tLinearAnimation).uintProp(kFps, 60).uintProp(kDuration, 60).uintProp(kLoop, c.loop).end();
    auto drawn = importAndDraw(w);
    ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
    rive::LinearAnimationInstance instance(drawn->artboard->animation(0), drawn->artboard.get());
    // The whole step is taken in one call, so it may cross the ends more than once. Ping-pong by
    // 2.5 s goes one second up, one down and half a second up again, ending at 0.5 with direction
    // 1.
    EXPECT_EQ(instance.advance(c.advance), c.expectedKeepGoing) << c.name;
    EXPECT_NEAR(instance.time(), c.expectedTime, 1e-4f) << c.name;
    EXPECT_EQ(instance.direction(), c.expectedDirection) << c.name;
    // A one-shot that runs past its end also reports a loop, though it stops there. The comparison
    // with 1.0 is the duration in seconds.
    EXPECT_EQ(instance.didLoop(), c.advance > 1.0f) << c.name;
  }
}

TEST(Animation, PingPongComesBackToTheStartAndOneShotBackwardsStopsThere) {
  auto w = artboardWriter(10, 10);
  w.object(tLinearAnimation)
      .uintProp(kFps, 60)
      .uintProp(kDuration, 60)
      .uintProp(kLoop, 2)
      .end()
      .object(tLinearAnimation)
      .uintProp(kFps, 60)
      .uintProp(kDuration, 60)
      .uintProp(kLoop, 0)
      .doubleProp(kSpeed, -1)
      .end();
  auto drawn = importAndDraw(w);
  rive::LinearAnimationInstance pingPong(drawn->artboard->animation(0), drawn->artboard.get());
  // Time and direction carry over from call to call, so the three steps below depend on their
  // order.
  pingPong.advance(0.75f);
  pingPong.advance(0.75f);  // 1.5: bounced at 1, back to 0.5
  EXPECT_NEAR(pingPong.time(), 0.5f, 1e-4f);
  pingPong.advance(0.75f);  // 0.5 - 0.75 bounces at 0 to 0.25, forwards
  EXPECT_NEAR(pingPong.time(), 0.25f, 1e-4f);
  EXPECT_EQ(pingPong.direction(), 1);
  // A backwards one-shot starts at its end and stops at its start.
  rive::LinearAnimationInstance backwards(drawn->artboard->animation(1), drawn->artboard.get());
  EXPECT_FLOAT_EQ(backwards.time(), 1.0f);
  // The speed of -1 turns a positive step into a backward one: 1.0 - 1.5 would be -0.5, so the
  // time is held at 0 and the return value says that playing is over.
  EXPECT_FALSE(backwards.advance(1.5f));
  EXPECT_FLOAT_EQ(backwards.time(), 0.0f);
}

TEST(Animation, WorkAreaBoundsThePlayedRange) {
  auto w = artboardWriter(10, 10);
  // Frames 30 to 90 of 120 at 60 fps: 0.5 s to 1.5 s.
  w.object(tLinearAnimation)
      .uintProp(kFps, 60)
      .uintProp(kDuration, 120)
      .uintProp(kLoop, 1)
      .uintProp(kWorkStart, 30)
      .uintProp(kWorkEnd, 90)
      .boolProp(kWorkArea, true)
      .end()
      .object(tLinearAnimation)
      .uintProp(kFps, 60)
      .uintProp(kDuration, 120)
      .uintProp(kLoop, 1)
      .uintProp(kWorkStart, 30)
      .uintProp(kWorkEnd, 90)
      .end();
  auto drawn = importAndDraw(w);
  const rive::LinearAnimation* on = drawn->artboard->animation(0);
  // Start and duration come from the work area: 30 / 60 = 0.5 s, and (90 - 30) / 60 = 1 s rather
  // than the full 2 s.
  EXPECT_FLOAT_EQ(on->startSeconds(), 0.5f);
  EXPECT_FLOAT_EQ(on->durationSeconds(), 1.0f);
  rive::LinearAnimationInstance instance(on, drawn->artboard.get());
  // A new instance begins at the start of the work area, not at 0.
  EXPECT_FLOAT_EQ(instance.time(), 0.5f);
  instance.advance(0.75f);
  EXPECT_NEAR(instance.time(), 1.25f, 1e-4f);
  // The overshoot past the end at 1.5 s is 0.25 s, and it is counted from the start at 0.5 s.
  instance.advance(0.5f);  // 1.75 wraps to 0.75
  EXPECT_NEAR(instance.time(), 0.75f, 1e-4f);
  // The same range switched off plays all 120 frames.
  EXPECT_FLOAT_EQ(drawn->artboard->animation(1)->durationSeconds(), 2.0f);
}

TEST(Animation, ColourKeyframesInterpolateByChannel) {
  auto w = artboardWriter(10, 10);
  // The shape is object 1, the fill 2 and the solid colour 3, which is the id the keyed object
  // names.
  w.object(tShape)
      .uintProp(kParent, 0)
      .end()
      .object(tFill)
      .uintProp(kParent, 1)
      .end()
      .object(tSolidColor)
      .uintProp(kParent, 2)
      .stringProp(kName, "c")
      .end()
      .object(tLinearAnimation)
      .uintProp(kFps, 10)
      .uintProp(kDuration, 10)
      .end()
      .object(tKeyedObject)
      .uintProp(kObjectId, 3)
      .end()
      .object(tKeyedProperty)
      .uintProp(kPropertyKey, kColor)
      .end()
      .object(tKeyFrameColor)
      .uintProp(kFrame, 0)
      .uintProp(kInterpolation, 1)
      .colorProp(kColorValue, 0xFF000000)
      .end()
      .object(tKeyFrameColor)
      .uintProp(kFrame, 10)
      .colorProp(kColorValue, 0x00FFFFFF)
      .end();
  auto drawn = importAndDraw(w);
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  // Ten frames at 10 fps make one second, so this is halfway. Alpha falls while the other channels
  // rise; blending the packed number as a whole would give about 0x7FFFFFFF instead.
  drawn->artboard->animation(0)->apply(drawn->artboard.get(), 0.5f);
  // Half of 255 is 127.5, rounded up; alpha falls from 255 to 128.
  EXPECT_EQ(drawn->artboard->find<rive::SolidColor>("c")->colorValue(), 0x80808080u);
}

TEST(Animation, HoldKindsStepAndIntegerKeyframesSetSignedValues) {
  // The integer keyframe on a signed 16-bit grid property.
  std::unique_ptr<rive::Core> target(rive::CoreSchema::createObject(1068));
  ASSERT_TRUE(target);
  rive::KeyFrameInt keyframe;
  keyframe.value(-5);
  // The keyframe is passed as its own successor, so both ends hold -5 and no other value can come
  // from between them.
  keyframe.applyInterpolation(nullptr, target.get(), 1047, 3.0f, &keyframe, 0.5f);
  EXPECT_EQ(static_cast<rive::GridItemPlacement*>(target.get())->gridColumn(), -5);

  // A keyed bool on a fill's visibility holds until the next keyframe.
  auto w = artboardWriter(10, 10);
  // The shape is object 1 and the fill object 2, the target of the keyed object.
  w.object(tShape)
      .uintProp(kParent, 0)
      .end()
      .object(tFill)
      .uintProp(kParent, 1)
      .stringProp(kName, "f")
      .end()
      .object(tLinearAnimation)
      .uintProp(kFps, 10)
      .uintProp(kDuration, 10)
      .end()
      .object(tKeyedObject)
      .uintProp(kObjectId, 2)
      .end()
      .object(tKeyedProperty)
      .uintProp(kPropertyKey, 41)
      .end()
      .object(84)
      .uintProp(kFrame, 0)
      .uintProp(kInterpolation, 1)
      .boolProp(181, false)
      .end()
      .object(84)
      .uintProp(kFrame, 5)
      .boolProp(181, true)
      .end();
  auto drawn = importAndDraw(w);
  auto* fill = drawn->artboard->find<rive::Fill>("f");
  // At 10 fps this is frame 4.5, just before the second keyframe. The first keyframe asks for
  // linear interpolation, yet a bool keeps its value until the next keyframe.
  drawn->artboard->animation(0)->apply(drawn->artboard.get(), 0.45f);
  EXPECT_FALSE(fill->isVisible());
  // Frame 5 exactly: the new value counts from the keyframe's own time, not after it.
  drawn->artboard->animation(0)->apply(drawn->artboard.get(), 0.5f);
  EXPECT_TRUE(fill->isVisible());
}
}  // namespace
