// Scripted interpolators: the curve a scene script computes, its linear
// fall-backs, and the copy with its own script instance that each user (a
// state-machine instance's transitions, an artboard instance's layouts) eases
// with.
#include <gtest/gtest.h>

#include "draw_support.hpp"
#include "rive/animation/scripted_interpolator.hpp"
#include "rive/animation/state_machine.hpp"
#include "rive/animation/state_machine_instance.hpp"
#include "rive/animation/state_machine_layer.hpp"
#include "rive/animation/layer_state.hpp"
#include "rive/animation/interpolating_keyframe.hpp"
#include "rive/animation/keyed_object.hpp"
#include "rive/animation/keyed_property.hpp"
#include "rive/animation/linear_animation_instance.hpp"
#include "rive/data_bind/converters/data_converter_range_mapper.hpp"
#include "rive/data_bind/data_values.hpp"
#include "rive/layout_component.hpp"
#include "rive/scripting/module_details.hpp"
#include "rive/scripting/script_backend.hpp"
#include "rive/viewmodel/view_model_instance.hpp"
#include "rive/viewmodel/view_model_instance_values.hpp"
#include "signing_support.hpp"
#include <set>

namespace rivetest {
namespace {
using Bytes = std::vector<uint8_t>;

// Names starting with t are type keys handed to Writer::object; names starting with k are property
// keys handed to the writer's ...Prop calls. The enum is unscoped so both convert to integers
// without a cast.
enum : uint16_t {
  tScriptedInterpolator = 972,
  kScriptAsset = 1015,
  tStateMachine = 53,
  tLayer = 57,
  tAnimationState = 61,
  tEntryState = 63,
  tTransition = 65,
  kSmName = 138,
  kAnimationId = 149,
  kStateTo = 151,
  kTransDuration = 158,
  kTransInterpolation = 349,
  kTransInterpolator = 350,
  tLayoutComponent = 409,
  tLayoutStyle = 420,
  kStyleId = 494,
  kAnimationStyle = 589,
  kLayoutInterpolation = 590,
  kLayoutInterpolator = 591,
  kLayoutTime = 592,
  kFlexDirection = 598,
};

// Each instance eases by the square of the factor and counts the calls it
// served.
constexpr const char* kCounting = R"(
return function(context)
    return {
        calls = 0,
        transform = function(self, f) self.calls = self.calls + 1 return f * f end,
        transformValue = function(self, a, b, f) self.calls = self.calls + 1 return a + (b - a) * f * f end,
        count = function(self) return self.calls end,
    }
end
)";

// A row artboard whose style is object 1; the scripted interpolator is
// object 2; a 50-wide layout component (3) animates its bounds over one second
// along the interpolator (style 4); node "n" (5) is held at y 100 by the one
// animation, which moves its x from 0 to 100 along the interpolator and
// which the machine's entry reaches over one second along it too.
class ScriptedInterpolators : public ::testing::Test {
 protected:
  // Objects are addressed by their position after the artboard, which is 0, so the order of the
  // w.object calls is part of the format. An object inserted in between shifts each later index:
  // the parents, style and interpolator ids written here as well as objects()[2] and objects()[3]
  // in the tests. With withScript false the script asset is still in the file, but the
  // interpolator holds no reference to it.
  std::unique_ptr<Drawn> open(const char* source, bool withScript = true) {
    const std::string chunk = rive::compileLuau(source);
    const Bytes body(chunk.begin(), chunk.end());
    rivwriter::Writer w;
    w.object(23).end();
    w.object(529).stringProp(203, "curve").end();
    // The signature is made over the bare bytecode, not over the form AssetSigner::contents wraps
    // it in. Both properties must come from the same body.
    w.object(106).bytesProp(212, rivwriter::AssetSigner::contents(body)).bytesProp(911, signer.sign(body)).end();
    w.object(tArtboard).stringProp(kName, "artboard").doubleProp(kWidth, 200).doubleProp(kHeight, 100);
    w.uintProp(kStyleId, 1).end();
    w.object(tLayoutStyle).uintProp(kParent, 0).uintProp(kFlexDirection, 2).end();
    w.object(tScriptedInterpolator);
    // The value is an index among the file's assets, not an object id; the script is the only
    // asset, hence 0.
    if (withScript) w.uintProp(kScriptAsset, 0);
    w.end();
    w.object(tLayoutComponent).uintProp(kParent, 0).uintProp(kStyleId, 4).doubleProp(kWidth, 50).end();
    // This style belongs to the layout component, object 3, and names object 2 as its
    // interpolator, so a change of the component's width is eased by the script over kLayoutTime,
    // one second.
    w.object(tLayoutStyle).uintProp(kParent, 3).uintProp(kAnimationStyle, 2).uintProp(kLayoutInterpolation, 2);
    w.doubleProp(kLayoutTime, 1).uintProp(kLayoutInterpolator, 2).end();
    w.object(tNode).uintProp(kParent, 0).stringProp(kName, "n").end();
    w.object(tLinearAnimation).stringProp(kAnimName, "hold").uintProp(kFps, 60).uintProp(kDuration, 60).end();
    w.object(tKeyedObject).uintProp(kObjectId, 5).end().object(tKeyedProperty).uintProp(kPropertyKey, kNodeY).end();
    // Both y keys hold 100, so the animation itself never changes y. A y other than 100 can then
    // only come from the mix of the transition, which is what the transition test measures.
    w.object(tKeyFrameDouble).uintProp(kFrame, 0).uintProp(kInterpolation, 1).doubleProp(kDoubleValue, 100).end();
    w.object(tKeyFrameDouble).uintProp(kFrame, 60).doubleProp(kDoubleValue, 100).end();
    w.object(tKeyedProperty).uintProp(kPropertyKey, kNodeX).end();
    // The easing sits on the key that opens the segment, so the key at frame 0 names the
    // interpolator and the one at frame 60 needs none. 60 frames at 60 fps make the segment one
    // second long, so a time of 0.5 is a factor of 0.5.
    w.object(tKeyFrameDouble).uintProp(kFrame, 0).uintProp(kInterpolation, 2).uintProp(kInterpolator, 2);
    w.doubleProp(kDoubleValue, 0).end();
    w.object(tKeyFrameDouble).uintProp(kFrame, 60).doubleProp(kDoubleValue, 100).end();
    w.object(tStateMachine).stringProp(kAnimName, "machine").end();
    w.object(tLayer).stringProp(kSmName, "layer").end();
    w.object(tEntryState).end();
    // The transition follows the entry state and so belongs to it. kStateTo counts the states of
    // the layer: entry is 0, the animation state written below is 1. The duration is in
    // milliseconds.
    w.object(tTransition).uintProp(kStateTo, 1).uintProp(kTransDuration, 1000);
    w.uintProp(kTransInterpolation, 2).uintProp(kTransInterpolator, 2).end();
    w.object(tAnimationState).uintProp(kAnimationId, 0).end();
    return importAndDraw(w);
  }

  // Returns the interpolator held by the artboard instance itself, not one of the copies made for
  // its users. The index 2 fits only files built by open(); the result is null when that object is
  // missing or of another type.
  static const rive::ScriptedInterpolator* interpolatorOf(const rive::ArtboardInstance& artboard) {
    const rive::Core* object = artboard.objects()[2];
    return object != nullptr && object->is<rive::ScriptedInterpolator>()
               ? static_cast<const rive::ScriptedInterpolator*>(object)
               : nullptr;
  }

  // The calls an interpolator's own script instance served.
  static float calls(const rive::KeyFrameInterpolator* interpolator) {
    // The cast is unchecked, so callers may pass only a non-null scripted interpolator. Constness
    // is dropped because the backend call takes the object as mutable.
    auto* scripted =
        const_cast<rive::ScriptedInterpolator*>(static_cast<const rive::ScriptedInterpolator*>(interpolator));
    // -1 marks an interpolator without a backend, which keeps "never started" apart from a running
    // script that has counted 0.
    float count = -1;
    if (scripted->backend == nullptr) return count;
    // Runs the script's own count method, so the meaning of the number depends on the script:
    // kCounting reports eased calls, while the converter test reports inits. In neither script
    // does asking change the count.
    scripted->backend->numberMethod(scripted, scripted->instanceHandle, "count", nullptr, 0, &count);
    return count;
  }

  // Must stay declared before keyScope, which is constructed from it and destroyed before it.
  rivwriter::AssetSigner signer{5};
  SignerKeyScope keyScope{signer};
};

TEST_F(ScriptedInterpolators, EachUserEasesWithItsOwnScriptInstance) {
  auto drawn = open(kCounting);
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  rive::ArtboardInstance& artboard = *drawn->artboard;
  const rive::ScriptedInterpolator* shared = interpolatorOf(artboard);
  ASSERT_NE(shared, nullptr);
  // State 0 of the only layer is the entry state, whose one transition leads to the animation
  // state.
  const rive::StateTransition* transition = artboard.stateMachine(0)->layers()[0]->states()[0]->transitions().at(0);
  rive::StateMachineInstance first(artboard.stateMachine(0), &artboard);
  rive::StateMachineInstance second(artboard.stateMachine(0), &artboard);
  const rive::KeyFrameInterpolator* firstCopy = first.transitionInterpolator(transition);
  const rive::KeyFrameInterpolator* secondCopy = second.transitionInterpolator(transition);
  const rive::KeyFrameInterpolator* layoutCopy = artboard.statefulInterpolatorFor(shared);
  // A set of addresses collapses equal pointers, so a size of 4 proves that no two of the four
  // users share an interpolator.
  const std::set<const void*> distinct{shared, firstCopy, secondCopy, layoutCopy};
  EXPECT_EQ(distinct.size(), 4u);
  EXPECT_EQ(artboard.statefulInterpolatorFor(shared), layoutCopy) << "one copy per artboard instance";
  EXPECT_EQ(first.transitionInterpolator(transition), firstCopy);

  // The transition eases along the script's curve: y is 100 x 0.5².
  auto* node = artboard.find<rive::Node>("n");
  // The zero-length step starts the machine on its transition. Setting y to 0 afterwards gives the
  // mix a known base: half a second of one second gives a factor of 0.5, eased to 0.25, so y
  // becomes 0 + (100 - 0) x 0.25 = 25.
  first.advance(0.0f);
  node->y(0);
  first.advance(0.5f);
  EXPECT_FLOAT_EQ(node->y(), 25.0f);
  // Kept to show later that easing the layout leaves this count alone. How often one advance
  // evaluates the curve is not pinned down, hence only the check for more than 0.
  const float firstCalls = calls(firstCopy);
  EXPECT_GT(firstCalls, 0.0f);
  EXPECT_EQ(calls(secondCopy), 0.0f);
  EXPECT_EQ(calls(layoutCopy), 0.0f);

  // The layout's bounds ease along it through the artboard's copy.
  auto* component = static_cast<rive::LayoutComponent*>(artboard.objects()[3]);
  // The width goes from 50 to 100. The expected 53.125 is 50 + 50 x 0.25², a factor of 0.25, so of
  // the three steps of 0.25 s only one step's worth shows in the bounds.
  component->width(100);
  for (int i = 0; i < 3; i++) artboard.advance(0.25f);
  EXPECT_FLOAT_EQ(component->layoutBounds().width, 50 + 50 * 0.25f * 0.25f);
  EXPECT_GT(calls(layoutCopy), 0.0f);
  EXPECT_EQ(calls(firstCopy), firstCalls);
  EXPECT_EQ(calls(secondCopy), 0.0f);

  // A second artboard instance has copies of its own.
  auto other = drawn->outcome.file->artboardDefault();
  ASSERT_NE(other, nullptr);
  // The lookup uses the interpolator object of the other artboard instance, since each instance is
  // asked about its own object 2.
  const rive::KeyFrameInterpolator* otherCopy = other->statefulInterpolatorFor(interpolatorOf(*other));
  EXPECT_NE(otherCopy, layoutCopy);
  EXPECT_EQ(calls(otherCopy), 0.0f);
}

// An interpolator's script reaches its artboard's audio engine: the curve
// is the engine's rate / 96000, 0 while the artboard has no engine.
TEST_F(ScriptedInterpolators, TheScriptHearsItsArtboardsAudioEngine) {
  auto drawn = open(R"(
return function(context)
    return { transform = function(self, f) return Audio.sampleRate() / 96000 end }
end
)");
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  rive::ArtboardInstance& artboard = *drawn->artboard;
  const rive::KeyFrameInterpolator* copy = artboard.statefulInterpolatorFor(interpolatorOf(artboard));
  ASSERT_NE(copy, nullptr);
  // The script ignores the factor, so 0 can only be its own answer; the linear fall-back would
  // return 0.3.
  EXPECT_EQ(copy->transform(0.3f), 0.0f);
  rive::rcp<rive::AudioEngine> engine = rive::AudioEngine::Make(2, 48000);
  // The copy was made before the engine was set and is not fetched again, so the script has to
  // find the engine at the time of the call: 48000 / 96000 = 0.5.
  artboard.audioEngine(engine);
  EXPECT_EQ(static_cast<const rive::ScriptedInterpolator*>(copy)->audioEngine(), engine.get());
  EXPECT_EQ(copy->transform(0.3f), 0.5f);
}

TEST_F(ScriptedInterpolators, EachAnimationInstanceEasesItsKeyframesWithItsOwnCopy) {
  auto drawn = open(kCounting);
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  rive::ArtboardInstance& artboard = *drawn->artboard;
  const rive::ScriptedInterpolator* shared = interpolatorOf(artboard);
  ASSERT_NE(shared, nullptr);
  const rive::LinearAnimation* animation = artboard.animation(0);
  // Keyed property 0 is y and 1 is x, in the order open() writes them; key 0 of x is the one that
  // carries the scripted interpolator.
  const auto* keyFrame = static_cast<const rive::InterpolatingKeyFrame*>(
      animation->keyedObjects()[0]->keyedProperties()[1]->keyFrames()[0]);
  rive::LinearAnimationInstance first(animation, &artboard), second(animation, &artboard);
  auto* node = artboard.find<rive::Node>("n");
  // Setting the time moves nothing by itself; apply() evaluates the keys and writes x = 100 x 0.5²
  // = 25.
  first.time(0.5f);
  first.apply();
  EXPECT_FLOAT_EQ(node->x(), 25.0f) << "along the script's curve";
  const rive::KeyFrameInterpolator* firstCopy = first.statefulInterpolatorFor(keyFrame, shared);
  const rive::KeyFrameInterpolator* secondCopy = second.statefulInterpolatorFor(keyFrame, shared);
  ASSERT_NE(firstCopy, nullptr);
  EXPECT_NE(firstCopy, secondCopy);
  EXPECT_NE(firstCopy, shared);
  // Exactly one call: only the x key is scripted, and fetching the copy does not run the curve. It
  // also shows that the copy returned here is the one apply() used.
  EXPECT_EQ(calls(firstCopy), 1.0f);
  EXPECT_EQ(calls(secondCopy), 0.0f);
  second.time(0.25f);
  second.apply();
  EXPECT_FLOAT_EQ(node->x(), 6.25f);
  EXPECT_EQ(calls(secondCopy), 1.0f);
  // Both instances write the same node, yet the second one's apply leaves the first one's script
  // state untouched. Its own x was 100 x 0.25² = 6.25.
  EXPECT_EQ(calls(firstCopy), 1.0f);
  // Applied without an instance, the keyframe eases with the artboard's own.
  animation->apply(&artboard, 0.5f);
  EXPECT_FLOAT_EQ(node->x(), 25.0f);
  EXPECT_EQ(calls(shared), 1.0f);
}

TEST_F(ScriptedInterpolators, AConverterEasesWithItsOwnCopyRestartedAtEveryBind) {
  // Counts the init calls of each instance.
  auto drawn = open(R"(
return function(context)
    return {
        inits = 0,
        init = function(self) self.inits = self.inits + 1 return true end,
        transform = function(self, f) return f * f end,
        count = function(self) return self.inits end,
    }
end
)");
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  const rive::ScriptedInterpolator* shared = interpolatorOf(*drawn->artboard);
  ASSERT_NE(shared, nullptr);
  rive::DataConverterRangeMapper mapper;
  // With an input range of 0 to 1 the input is the factor itself, and the output is 100 times the
  // eased factor: 0.5 gives 0.25 and then 25.
  mapper.minInput(0);
  mapper.maxInput(1);
  mapper.minOutput(0);
  mapper.maxOutput(100);
  mapper.interpolator(shared);
  EXPECT_EQ(mapper.easing(), shared) << "unbound: the file's own";
  // The first bind makes the copy, even with null arguments. Before it, easing() hands out the
  // shared interpolator, so a pointer fetched earlier is not the one used afterwards.
  mapper.bindFromContext(nullptr, nullptr);
  const rive::KeyFrameInterpolator* copy = mapper.easing();
  ASSERT_NE(copy, shared);
  EXPECT_EQ(calls(copy), 2.0f) << "init when made and for the bind";
  // A second bind runs init again on the same script instance, which is why the count goes on to 3
  // instead of starting over.
  mapper.bindFromContext(nullptr, nullptr);
  EXPECT_EQ(mapper.easing(), copy) << "one copy for the converter's life";
  EXPECT_EQ(calls(copy), 3.0f);
  rive::DataValueNumber half(0.5f);
  EXPECT_FLOAT_EQ(static_cast<rive::DataValueNumber*>(mapper.convert(&half, nullptr))->value, 25.0f);
  EXPECT_EQ(calls(shared), -1.0f) << "the file's interpolator never started";
}

// An interpolator's script input, bound to the view-model number p, reaches
// the script of every user's copy under that user's data context.
TEST_F(ScriptedInterpolators, EachCopysScriptSeesItsInputAndTheBindOnIt) {
  const std::string chunk = rive::compileLuau(R"(
return function(context)
    return { transform = function(self, f) return f ^ self.power end }
end
)");
  const Bytes body(chunk.begin(), chunk.end());
  for (const bool bound : {false, true}) {
    SCOPED_TRACE(bound ? "bound" : "not bound");
    rivwriter::Writer w;
    w.object(23).end();
    w.object(529).stringProp(203, "curve").end();
    w.object(106).bytesProp(212, rivwriter::AssetSigner::contents(body)).bytesProp(911, signer.sign(body)).end();
    w.object(435).stringProp(557, "main").end();
    w.object(431).stringProp(557, "p").end();
    // This artboard has no style object, so the interpolator is object 1 here, not 2, and
    // interpolatorOf() does not apply.
    w.object(tArtboard).stringProp(kName, "artboard").doubleProp(kWidth, 10).doubleProp(kHeight, 10).end();
    w.object(tScriptedInterpolator).uintProp(kScriptAsset, 0).end();
    // The input's name is the field the script reads as self.power. Its stored value, 2, is what
    // the script sees when there is no bind.
    w.object(611).uintProp(kParent, 0).stringProp(kName, "power").doubleProp(243, 2).end();
    // The bind is written right after the input it drives and targets property 243, the same one
    // that holds the stored 2.
    if (bound) w.object(447).uintProp(586, 243).bytesProp(588, {0, 0}).end();
    auto drawn = importAndDraw(w);
    ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
    rive::File& file = *drawn->outcome.file;
    // Gives each artboard instance a view-model instance of its own and returns both, so that the
    // test can change p later or bind the view model elsewhere.
    auto instanceWith = [&](float power) {
      rive::rcp<rive::ViewModelInstance> vm = file.createViewModelInstance(file.viewModelAt(0));
      static_cast<rive::ViewModelInstanceNumber*>(vm->propertyValue("p"))->propertyValue(power);
      std::unique_ptr<rive::ArtboardInstance> artboard = file.artboardDefault();
      artboard->bindViewModelInstance(vm);
      return std::make_pair(std::move(artboard), vm);
    };
    auto [first, firstVm] = instanceWith(3);
    auto [second, secondVm] = instanceWith(1);
    auto copyIn = [](rive::ArtboardInstance& artboard) -> const rive::KeyFrameInterpolator* {
      rive::Core* object = artboard.objects()[1];
      if (object == nullptr || !object->is<rive::ScriptedInterpolator>()) return nullptr;
      return artboard.statefulInterpolatorFor(static_cast<const rive::ScriptedInterpolator*>(object));
    };
    const rive::KeyFrameInterpolator* firstCopy = copyIn(*first);
    const rive::KeyFrameInterpolator* secondCopy = copyIn(*second);
    ASSERT_NE(firstCopy, nullptr);
    ASSERT_NE(secondCopy, nullptr);
    // Bound, the powers are 3 and 1: 0.5³ = 0.125 and 0.5¹ = 0.5. Unbound, both keep the file's 2,
    // giving 0.25.
    EXPECT_FLOAT_EQ(firstCopy->transform(0.5f), bound ? 0.125f : 0.25f);
    EXPECT_FLOAT_EQ(secondCopy->transform(0.5f), bound ? 0.5f : 0.25f);
    // No artboard is advanced between the change and the call, so the new value must reach the
    // script without a frame: 0.5⁴ = 0.0625.
    static_cast<rive::ViewModelInstanceNumber*>(firstVm->propertyValue("p"))->propertyValue(4);
    EXPECT_FLOAT_EQ(firstCopy->transform(0.5f), bound ? 0.0625f : 0.25f);
    // Bound to another instance, the copy follows that one.
    first->bindViewModelInstance(secondVm);
    // The second view model still holds 1, so the copy fetched before the rebind now gives 0.5.
    EXPECT_FLOAT_EQ(firstCopy->transform(0.5f), bound ? 0.5f : 0.25f);
  }
}

TEST_F(ScriptedInterpolators, WithoutAScriptOrAMethodTheCurveIsLinear) {
  // The two methods fall back separately. A missing or failing transform returns the factor
  // itself; without transformValue, values blend as 2 + (6 - 2) x 0.5 = 4, even when transform is
  // scripted (its 0.25 would have given 3). The transformValue-only script returns 2 x 6 x 0.5 =
  // 6.
  struct Case {
    const char* name;
    const char* source;
    bool withScript;
    float transformed;  // of 0.5
    float value;        // from 2 to 6 at 0.5
  } cases[] = {
      {"no script asset", kCounting, false, 0.5f, 4},
      {"a transform only: values blend by the plain factor",
       "return function(c) return { transform = function(s, f) return f * f end } end", true, 0.25f, 4},
      {"a failing script", "return function(context) return { transform = function() error('no') end } end", true, 0.5f,
       4},
      {"a transformValue only",
       "return function(c) return { transformValue = function(s, a, b, f) return a * b * f end } end", true, 0.5f, 6},
      {"not a generator", "return 1", true, 0.5f, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto drawn = open(c.source, c.withScript);
    // The artboard must load in every case: a script that fails or returns no function costs only
    // the curve, not the file.
    ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
    const rive::ScriptedInterpolator* interpolator = interpolatorOf(*drawn->artboard);
    ASSERT_NE(interpolator, nullptr);
    EXPECT_FLOAT_EQ(interpolator->transform(0.5f), c.transformed);
    EXPECT_FLOAT_EQ(interpolator->transformValue(2, 6, 0.5f), c.value);
  }
}
}  // namespace
}  // namespace rivetest
